#include "core/simd_mining/target.hpp"

#include <algorithm>

namespace varnholt {

bool meets_target(const Hash& hash, const Hash& target) {
    // Bytes compare as unsigned; the first difference decides.
    return std::lexicographical_compare(hash.begin(), hash.end(), target.begin(), target.end());
}

}  // namespace varnholt
