#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnholt {

// A failure as a value: the outermost message first, then the chain of causes
// beneath it, innermost last. Shown plainly (message only) or in full form.
class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Wraps this error beneath a new outer message.
    [[nodiscard]] Error wrapped_in(std::string outer_message) const& {
        Error outer(std::move(outer_message));
        outer.causes_.reserve(causes_.size() + 1);
        outer.causes_.push_back(message_);
        outer.causes_.insert(outer.causes_.end(), causes_.begin(), causes_.end());
        return outer;
    }

    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::vector<std::string>& causes() const { return causes_; }

    [[nodiscard]] std::string plain() const { return message_; }

    // Message and every cause joined by ": ".
    [[nodiscard]] std::string full() const {
        std::string text = message_;
        for (const std::string& cause : causes_) {
            text += ": ";
            text += cause;
        }
        return text;
    }

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

}  // namespace varnholt
