#pragma once

#include <cstddef>

// Each value has its row, in the order of the values, in the payees' table
// in src/main/status/count_families.hpp, which names it in every view of the
// counts.
namespace varnholt {

// Whom a job mines for, and so every hit of it: the user's address, or the
// developer's (the developer fee's jobs).
enum class Payee { User, Developer };

inline constexpr std::size_t PAYEE_COUNT = 2;

}  // namespace varnholt
