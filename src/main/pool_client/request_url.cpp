#include "main/pool_client/request_url.hpp"

#include "core/text/hex_digits.hpp"

namespace varnholt {

std::string_view trim_trailing_slashes(std::string_view base_url) {
    // The result views the caller's characters and must not outlive them; a base of nothing but
    // slashes ends up empty.
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    return base_url;
}

std::string percent_encode(std::string_view value) {
    std::string encoded;
    encoded.reserve(value.size());
    for (const char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(upper_hex_digit(b >> 4));
            encoded.push_back(upper_hex_digit(b));
        }
    }
    return encoded;
}

std::string work_url(std::string_view base_url, std::string_view address, std::string_view worker,
                     std::string_view client, std::string_view sig) {
    std::string url(trim_trailing_slashes(base_url));
    url += "/pool/work?address=";
    url += percent_encode(address);
    url += "&worker=";
    url += percent_encode(worker);
    url += "&client=";
    url += percent_encode(client);
    url += "&sig=";
    url += percent_encode(sig);
    return url;
}

std::string endpoint_url(std::string_view base_url, std::string_view path) {
    std::string url(trim_trailing_slashes(base_url));
    url += path;
    return url;
}

}  // namespace varnholt
