#include "main/processor_count.hpp"

#include <gtest/gtest.h>

#include <map>

namespace varnholt {
namespace {

const std::string V2_MOUNT =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
const std::string V1_MOUNT =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "32 25 0:28 / /sys/fs/cgroup/memory rw,nosuid shared:10 - cgroup cgroup rw,memory\n";
// A container sees its own group mounted as the root of the hierarchy.
const std::string V1_CONTAINER_MOUNT =
    "40 35 0:27 /docker/abc /sys/fs/cgroup/cpu ro,nosuid - cgroup cgroup rw,cpu\n";

struct CgroupCase {
    const char* name;
    std::string cgroup;
    std::string mountinfo;
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> limit;
};

void PrintTo(const CgroupCase& c, std::ostream* os) {
    *os << c.name;
}

class CgroupCpuLimit : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupCpuLimit, ReadsQuotaOverPeriodAlongTheGroupPath) {
    const CgroupCase& c = GetParam();
    const FileReader reader = [&](const std::string& path) -> std::optional<std::string> {
        const auto found = c.files.find(path);
        if (found == c.files.end())
            return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(cgroup_cpu_limit(c.cgroup, c.mountinfo, reader), c.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupCpuLimit,
    ::testing::Values(
        CgroupCase{"v2_quota_of_two",
                   "0::/pods/miner\n",
                   V2_MOUNT,
                   {{"/sys/fs/cgroup/pods/miner/cpu.max", "200000 100000\n"}},
                   2},
        CgroupCase{"v2_fraction_rounds_down_to_at_least_one",
                   "0::/pods/miner\n",
                   V2_MOUNT,
                   {{"/sys/fs/cgroup/pods/miner/cpu.max", "50000 100000\n"}},
                   1},
        CgroupCase{"v2_parent_limit_is_tighter",
                   "0::/pods/miner\n",
                   V2_MOUNT,
                   {{"/sys/fs/cgroup/pods/miner/cpu.max", "max 100000\n"},
                    {"/sys/fs/cgroup/pods/cpu.max", "350000 100000\n"}},
                   3},
        CgroupCase{"v2_no_quota",
                   "0::/pods/miner\n",
                   V2_MOUNT,
                   {{"/sys/fs/cgroup/pods/miner/cpu.max", "max 100000\n"}},
                   std::nullopt},
        CgroupCase{"v2_root_group",
                   "0::/\n",
                   V2_MOUNT,
                   {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
                   4},
        CgroupCase{"v1_quota",
                   "4:cpu,cpuacct:/batch\n1:memory:/batch\n",
                   V1_MOUNT,
                   {{"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "300000\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
                   3},
        CgroupCase{"v1_unlimited",
                   "4:cpu,cpuacct:/batch\n",
                   V1_MOUNT,
                   {{"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "-1\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
                   std::nullopt},
        CgroupCase{"v1_container_root_mount",
                   "3:cpu:/docker/abc\n",
                   V1_CONTAINER_MOUNT,
                   {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
                    {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
                   1},
        CgroupCase{"no_cgroup_files", "0::/x\n", V2_MOUNT, {}, std::nullopt},
        CgroupCase{"garbage", "nonsense", "nonsense", {}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AvailableProcessors, IsAtLeastOneOnThisMachine) {
    const auto count = available_processors();
    ASSERT_TRUE(count);
    EXPECT_GE(*count, 1u);
}

}  // namespace
}  // namespace varnholt
