/*
 * Cuts a JSON library message down to what follows its line and column, by looking for the first
 * colon after the column.
 */
#include "core/types/json/json_events.hpp"

namespace varnholt {

std::string reader_message(std::string_view what) {
    const std::size_t column = what.find("column ");
    std::size_t start = column == std::string_view::npos ? 0 : what.find(": ", column);
    start = start == std::string_view::npos ? 0 : start + 2;
    std::string message(what.substr(start));
    if (message.find("expected end of input") != std::string::npos)
        return "trailing characters";
    return message;
}

}  // namespace varnholt
