// Ordering and equivalence of values.
#pragma once
#include "descriptor.h"

namespace tarn {

// -1, 0 or 1: unsigned byte order, a proper prefix first.
int lex_compare(const Descriptor& s1, const Descriptor& s2);
// The equivalence of ===: equal strings, numbers and csets; identity for
// everything else.
bool same_value(const Descriptor& x, const Descriptor& y);

}  // namespace tarn
