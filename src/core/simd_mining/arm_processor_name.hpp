// The name of a 64-bit ARM processor from the text of /proc/cpuinfo. ARM
// kernels give no "model name" line, only the fields of the main ID register
// (MIDR): the implementer and the part number, which name the core.
#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// "model name" when the kernel gives one; otherwise the core named by the
// first "CPU implementer" and "CPU part" ("ARM Neoverse-N1"), or those two
// numbers when the core is not one we know ("implementer 0x48 part 0xd01");
// empty when neither is there.
[[nodiscard]] std::string arm_processor_name(std::string_view cpuinfo);

}  // namespace varnholt
