#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace varnholt::testpool {

// Test scripts read the pool's events line by line while it runs, so each
// line goes out whole and at once even when many handlers log together.
class EventLog {
  public:
    void line(std::string_view text);
    void error(std::string_view text);

  private:
    std::mutex mutex_;
};

// Control bytes replaced by '?', so that text taken from a request cannot
// break one event into several lines.
[[nodiscard]] std::string one_line(std::string_view text);

}  // namespace varnholt::testpool
