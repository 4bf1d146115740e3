// The name of a 64-bit ARM processor. ARM kernels give no "model name", only
// the fields of the main ID register (MIDR): the implementer and the part
// number, which name the core. The register's value is in sysfs, which a
// unit with ProcSubset=pid still sees; /proc/cpuinfo repeats its fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// "model name" when the kernel gives one; otherwise the core named by the
// first "CPU implementer" and "CPU part" ("ARM Neoverse-N1"), or those two
// numbers when the core is not one we know ("implementer 0x48 part 0xd01");
// empty when neither is there.
[[nodiscard]] std::string arm_processor_name(std::string_view cpuinfo);

// The core named by the main ID register as sysfs gives it
// (/sys/devices/system/cpu/cpu0/regs/identification/midr_el1, such as
// "0x00000000413fd0c1"): "ARM Neoverse-N1", or the two numbers of a core we
// do not know; nothing when the text is no register value.
[[nodiscard]] std::optional<std::string> arm_processor_name_from_midr(std::string_view midr);

}  // namespace varnholt
