#pragma once

#include <optional>
#include <string>

#include "testpool/options.hpp"
#include "varnholt/signing_public_key.hpp"

namespace varnholt::testpool {

// Option texts that can be judged only once the whole command line is in:
// the key (its default too), the files to read, the rate that needs --chaos.
struct AfterParsing {
    std::string public_key{build_settings::SIGNING_PUBLIC_KEY_HEX};
    std::string work_body_file;
    std::string work_reply_file;
    std::string chaos_rate = "0.3";
};

// Checks the host, reads the texts above into `options`; the first problem,
// in the order of the help, if there is one.
[[nodiscard]] std::optional<std::string> finish_options(const AfterParsing& later,
                                                        Options& options);

}  // namespace varnholt::testpool
