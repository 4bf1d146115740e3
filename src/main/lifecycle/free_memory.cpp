/*
 * Thin calls into glibc's malloc; a refused setting changes memory use, not behaviour.
 */
#include "main/lifecycle/free_memory.hpp"

#include <malloc.h>

namespace varnholt {

void bound_allocator_arenas() {
    (void)mallopt(M_ARENA_MAX, 1);
}

void release_free_memory() {
    (void)malloc_trim(0);
}

}  // namespace varnholt
