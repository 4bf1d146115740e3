#pragma once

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

// Standard output and standard error. Each line goes out in one write with its
// line break, unbuffered, so lines from several threads never interleave and
// none is held back when the output is a pipe or a file.
class ProcessLog final : public LogSink {
  public:
    void progress(std::string_view line) override;
    void problem(std::string_view line) override;
};

}  // namespace varnholt
