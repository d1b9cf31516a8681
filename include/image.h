// Images of values, as shown in error reports, traces and by image().
#pragma once
#include <cstdio>

#include "descriptor.h"

namespace tarn {

// Writes the image of d to f; `restricted` limits long strings and
// structures as in error reports.
void outimage(std::FILE* f, const Descriptor& d, bool restricted);

}  // namespace tarn
