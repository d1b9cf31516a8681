// Assignment through every form of variable.
#pragma once
#include "descriptor.h"

namespace tarn {

// Stores the dereferenced value v into the variable x. False when the
// assignment fails (an &pos out of range) or an error was converted.
bool assign(const Descriptor& x, const Descriptor& v);
// Rebuilds the string under a substring trapped variable; false with a
// pending error.
bool assign_substring(const Descriptor& x, const Descriptor& v);

}  // namespace tarn
