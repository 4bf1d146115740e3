#pragma once

#include <stop_token>
#include <utility>

namespace varnholt {

// A stop of its own that also comes with its parent's: a job's stop, asked
// for by the job itself (its block, its moved tip, its end) or by the run's
// orderly stop, so that a late stop meant for one job never touches the
// next. Asked for at once when the parent's already was.
class ChildStop {
  public:
    explicit ChildStop(std::stop_token parent)
        : follow_parent_(std::move(parent), RequestStop{source_}) {}

    [[nodiscard]] const std::stop_source& source() const { return source_; }
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    bool request_stop() { return source_.request_stop(); }

  private:
    struct RequestStop {
        std::stop_source source;
        void operator()() { source.request_stop(); }
    };

    std::stop_source source_;
    std::stop_callback<RequestStop> follow_parent_;
};

}  // namespace varnholt
