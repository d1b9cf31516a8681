// Strings: the one-character strings, the remembered arguments of map, and
// the routines of the string functions (construction, scanning, analysis).
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// A string of length 1 holding character c, pointing into a static table of
// the 256 characters (each at the offset of its own code); uses no string
// space.
Descriptor one_char_string(unsigned c);

// The second and third arguments of the call of map that last built its
// table, as they were passed (before conversion); null until the first call.
// Collector roots, so what they designate is never reused while remembered.
extern Descriptor map_remembered_from;
extern Descriptor map_remembered_to;

}  // namespace tarn
