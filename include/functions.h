// Routines of the built-in functions, defined by their subsystems and named
// by the list of built-in functions.
#pragma once
#include <cstdio>

#include "descriptor.h"

namespace tarn {

#define BUILTIN(name, parameters, undereferenced, generator, routine) \
  int routine(int nargs, Descriptor* args);
#include "builtins.def"
#undef BUILTIN

// Writes the characters of s to f in chunks; false on an output error.
bool write_counted(std::FILE* f, const Descriptor& s);

}  // namespace tarn
