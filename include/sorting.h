// The order of all values and the in-place sort used by every sorting
// routine.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// The position of a value's type in the order of types (null 0, integers 1,
// real 2, string 3, cset 4, co-expression 5, file 6, procedure 7, list 8,
// table 9, set 10, record 11, external 12).
int order(const Descriptor& x);
// -1, 0 or 1 as x sorts before, with or after y.
int anycmp(const Descriptor& x, const Descriptor& y);

// Sorts n elements of `size` bytes at base into ascending order under
// compare, which is positive when its first argument must come after its
// second. A Shell sort with the 3h + 1 gaps; not stable.
using SortCompare = int (*)(const void*, const void*);
void shell_sort(void* base, uint32_t n, uint32_t size, SortCompare compare);

}  // namespace tarn
