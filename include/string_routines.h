// The one-character strings, which every routine that makes one shares.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// A string of length 1 holding character c, pointing into a static table of
// the 256 characters (each at the offset of its own code); uses no string
// space.
Descriptor one_char_string(unsigned c);

}  // namespace tarn
