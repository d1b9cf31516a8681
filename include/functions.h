// Routines of the built-in functions, defined by their subsystems and named
// by the table of built-in functions.
#pragma once
#include <cstdio>

#include "descriptor.h"

namespace tarn {

// Invocation.
int fn_args(int nargs, Descriptor* args);
int fn_function(int nargs, Descriptor* args);

// Output.
int fn_write(int nargs, Descriptor* args);
int fn_writes(int nargs, Descriptor* args);
int fn_stop(int nargs, Descriptor* args);
// Writes the characters of s to f in chunks; false on an output error.
bool write_counted(std::FILE* f, const Descriptor& s);

// Errors.
int fn_runerr(int nargs, Descriptor* args);
int fn_errorclear(int nargs, Descriptor* args);

}  // namespace tarn
