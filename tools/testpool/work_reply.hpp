#pragma once

#include <string>

#include "testpool/options.hpp"
#include "testpool/pool_state.hpp"

namespace varnholt::testpool {

// {"height":H,"target":"..","share_target":"..","batch":{..}} compact, members
// in that order (share_target left out or null as the options say, else the
// one given).
[[nodiscard]] std::string work_reply_body(const SentBatch& sent, const Options& options,
                                          const Hash& share_target);

}  // namespace varnholt::testpool
