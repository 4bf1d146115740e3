#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/status/status_snapshot.hpp"

namespace varnholt {

// cpu: tier=<tier> kernel=<kernel> lanes=<n> threads=<n> model="<brand string>"
[[nodiscard]] std::string cpu_line(const MinerIdentity& identity);

// summary: uptime=…s hashrate 10s/60s/15m=…/…/… H/s shares accepted=… rejected=…
// failed=… blocks accepted=… … held_back=… jobs=… stale=… shares_dropped=…
// work_errors=… shares_found=… blocks_found=…, the outcomes by the tables of
// count_families.hpp
[[nodiscard]] std::string summary_line(const StatusSnapshot& status);

// The Prometheus text exposition format 0.0.4: HELP and TYPE for every
// family, every series present from the start.
[[nodiscard]] std::string metrics_text(const StatusSnapshot& status);
inline constexpr std::string_view METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// One JSON object with the same counts as the metrics.
[[nodiscard]] std::string summary_json(const StatusSnapshot& status);

}  // namespace varnholt
