// The process's own figures, as every Prometheus client library gives them:
// read from /proc, and the two texts they are read from.
#include "main/status/process_metrics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/build_kind.hpp"

namespace varnholt {
namespace {

// A stat line as the kernel writes it, with the given program name.
std::string stat_line(const std::string& name) {
    return "21223 (" + name +
           ") R 21221 21221 20116 0 -1 4194304 99 0 0 0 1234 56 0 0 20 0 1 0 2532592 3129344 397 "
           "18446744073709551615 94349144309760 94349144329641 140730058611536 0 0 0 0 0 0 0 0 0 "
           "17 13 0 0 0 0 0 94349144345648 94349144347264 94350159380480 140730058619049 "
           "140730058619069 140730058619069 140730058620907 0\n";
}

TEST(ProcessStat, FieldsAfterTheProgramsNameWhateverItHolds) {
    for (const std::string name : {"cat", "varnholt-cpu-mi", "a b) R 1 2 (c", ")", ""}) {
        const Result<ProcessStat> stat = parse_process_stat(stat_line(name));
        ASSERT_TRUE(stat) << name << ": " << stat.error().full();
        EXPECT_EQ(stat->user_ticks, 1234u) << name;
        EXPECT_EQ(stat->system_ticks, 56u);
        EXPECT_EQ(stat->start_ticks, 2532592u);
        EXPECT_EQ(stat->virtual_bytes, 3129344u);
        EXPECT_EQ(stat->resident_pages, 397u);
    }
}

TEST(ProcessStat, ALineThatIsNotTheKernelsIsAnError) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no program name in the process's stat line"},
        {"21223 cat R 1 2", "no program name in the process's stat line"},
        {"21223 (cat) R 21221 21221 20116 0 -1 4194304 99 0 0 0 1234 56 0 0 20 0 1 0 2532592 "
         "3129344",
         "the process's stat line ends at field 24"},
        {"21223 (cat) R 21221 21221 20116 0 -1 4194304 99 0 0 0 12x4 56 0 0 20 0 1 0 2532592 "
         "3129344 397",
         "field 14 of the process's stat line is no number"},
        {"21223 (cat) R 21221 21221 20116 0 -1 4194304 99 0 0 0 1234 56 0 0 20 0 1 0 2532592 "
         "3129344 -397",
         "field 24 of the process's stat line is no number"},
    };
    for (const auto& [text, message] : cases) {
        const Result<ProcessStat> stat = parse_process_stat(text);
        ASSERT_FALSE(stat) << text;
        EXPECT_EQ(stat.error().full(), message) << text;
    }
}

TEST(ProcessStat, BootTimeFromItsLine) {
    EXPECT_EQ(*parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1799015837\nprocesses 9\n"), 1799015837u);
    EXPECT_EQ(*parse_boot_time("btime 7"), 7u) << "the last line, without its end";
    const std::pair<std::string, std::string> errors[] = {
        {"cpu  1 2 3\n", "no btime line in the system's stat"},
        {"xbtime 5\n", "no btime line in the system's stat"},
        {"btime 17x\n", "the system's btime is no number"},
        {"btime \n", "the system's btime is no number"},
    };
    for (const auto& [text, message] : errors)
        EXPECT_EQ(parse_boot_time(text).error().full(), message) << text;
}

// This very process: its figures are what the system says of it.
TEST(ProcessFigures, ThisProcessAsTheSystemSeesIt) {
    const Result<ProcessFigures> before = read_process_figures();
    ASSERT_TRUE(before) << before.error().full();
    EXPECT_GE(before->open_fds, 3u) << "standard input, output and error";
    // A user-mode emulator answers /proc/self/stat itself, with zeros for
    // the memory and the processor time: those two hold on real hardware.
    if (!test::UNDER_EMULATOR) {
        EXPECT_GT(before->resident_bytes, 0u);
    }
    EXPECT_GE(before->virtual_bytes, before->resident_bytes);
    rlimit fds{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
    EXPECT_EQ(before->max_fds, fds.rlim_cur);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before->start_time_seconds, now + 1);
    EXPECT_GT(before->start_time_seconds, now - 60) << "this test began less than a minute ago";
    EXPECT_GE(before->cpu_seconds, 0.0);

    // Descriptors opened count one each, and the listing's own is left out.
    std::vector<int> opened;
    for (int i = 0; i < 5; ++i)
        opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Result<ProcessFigures> after = read_process_figures();
    for (const int fd : opened)
        ::close(fd);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->open_fds, before->open_fds + 5);

    // Work done shows as processor time: 200 ms of it, however busy the
    // machine.
    const std::clock_t spin_start = std::clock();
    volatile std::uint64_t spin = 0;
    while (std::clock() - spin_start < CLOCKS_PER_SEC / 5)
        spin = spin + 1;
    const Result<ProcessFigures> later = read_process_figures();
    ASSERT_TRUE(later);
    if (!test::UNDER_EMULATOR) {
        EXPECT_GE(later->cpu_seconds, before->cpu_seconds + 0.15);
    }
    EXPECT_EQ(later->start_time_seconds, before->start_time_seconds);
}

}  // namespace
}  // namespace varnholt
