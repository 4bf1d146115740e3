#pragma once

#include <string>

namespace varnholt {

// The status API's page at /, for a person with a browser: one HTML answer
// with its style and script inline, whose script reads /summary every 10 s
// and nothing else, and the Content-Security-Policy that lets it do that
// and nothing more (its inline style and script allowed by their SHA-256).
struct StatusPage {
    std::string html;
    std::string content_security_policy;
};

// Built once, at the first call; safe from any thread.
[[nodiscard]] const StatusPage& status_page();

inline constexpr const char* STATUS_PAGE_CONTENT_TYPE = "text/html; charset=utf-8";

}  // namespace varnholt
