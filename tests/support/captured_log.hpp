/*
 * Collects progress and problem lines in two separate lists, each in order of arrival, and hands
 * out copies of them; one mutex guards both lists, so threads may go on logging while a test
 * reads.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "main/log/log_sink.hpp"

namespace varnholt::test {

// Keeps every log line, so that tests compare them exactly.
class CapturedLog final : public LogSink {
  public:
    void progress(std::string_view line) override {
        std::lock_guard lock(mutex_);
        progress_.emplace_back(line);
    }
    void problem(std::string_view line) override {
        std::lock_guard lock(mutex_);
        problems_.emplace_back(line);
    }
    [[nodiscard]] std::vector<std::string> progress_lines() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    [[nodiscard]] std::vector<std::string> problem_lines() const {
        std::lock_guard lock(mutex_);
        return problems_;
    }

  private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> progress_;
    std::vector<std::string> problems_;
};

}  // namespace varnholt::test
