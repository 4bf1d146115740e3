#pragma once

#include <mutex>
#include <string_view>

namespace varnholt {

// Where the program's log lines go: progress and results on one stream,
// problems on the other. Lines are given without their line break.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void progress(std::string_view line) = 0;
    virtual void problem(std::string_view line) = 0;
};

// Standard output and standard error. Each line goes out whole with its line
// break, unbuffered, one line at a time across all threads (a pipe keeps only
// short writes whole by itself), and none is held back when the output is a
// pipe or a file. One instance is shared by every thread of the process.
class ProcessLog final : public LogSink {
  public:
    void progress(std::string_view line) override;
    void problem(std::string_view line) override;

  private:
    std::mutex write_mutex_;
};

}  // namespace varnholt
