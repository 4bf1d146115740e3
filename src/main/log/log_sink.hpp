#pragma once

#include <string_view>

namespace varnholt {

// Where the program's log lines go: progress and results on one stream,
// problems on the other. Lines are given without their line break. Neither
// call may wait for the output: threads that mine, submit or stop log too.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void progress(std::string_view line) = 0;
    virtual void problem(std::string_view line) = 0;
};

}  // namespace varnholt
