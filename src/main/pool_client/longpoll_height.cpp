#include "main/pool_client/longpoll_height.hpp"

#include "core/types/json/json_events.hpp"

namespace varnholt {
namespace {

// Finds the top-level `height` while the reply is read, without building a
// tree of a body that may be large or hostile.
class HeightFinder {
  public:
    bool scalar(const JsonScalar& value) {
        if (value.kind == JsonScalar::Kind::Unsigned)
            return found(value.unsigned_value);
        return found(std::nullopt);
    }
    bool open(bool object) {
        if (depth_ == 0)
            top_is_object_ = object;
        if (depth_ == 1 && at_height_key_)
            height_.reset();
        at_height_key_ = false;
        ++depth_;
        return true;
    }
    bool key(std::string_view k) {
        at_height_key_ = depth_ == 1 && k == "height";
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool fail(const std::string&) { return false; }

    [[nodiscard]] std::optional<std::uint64_t> height() const {
        return top_is_object_ ? height_ : std::nullopt;
    }

  private:
    bool found(std::optional<std::uint64_t> number) {
        if (depth_ == 1 && at_height_key_)
            height_ = number;  // a repeated key: the later value counts
        at_height_key_ = false;
        return true;
    }

    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    bool at_height_key_ = false;
    std::optional<std::uint64_t> height_;
};

}  // namespace

std::optional<std::uint64_t> longpoll_height(std::string_view body) {
    HeightFinder finder;
    if (!read_json_text(body, finder))
        return std::nullopt;
    return finder.height();
}

}  // namespace varnholt
