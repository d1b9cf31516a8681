// Routines of the built-in functions, defined by their subsystems and named
// by the table of built-in functions.
#pragma once
#include <cstdio>

#include "builtins.h"
#include "descriptor.h"

namespace tarn {

// A subsystem's built-in functions by name. Each subsystem keeps one table,
// ended by an entry with a null name; the table of built-in functions takes
// every routine it does not name itself from these.
struct NamedRoutine {
  const char* name;
  Routine routine;
};
extern const NamedRoutine numeric_functions[];
extern const NamedRoutine string_functions[];
extern const NamedRoutine structure_functions[];
extern const NamedRoutine hashed_functions[];
extern const NamedRoutine reflection_functions[];
extern const NamedRoutine system_functions[];

// Invocation.
int fn_args(int nargs, Descriptor* args);
int fn_function(int nargs, Descriptor* args);

// Output.
int fn_write(int nargs, Descriptor* args);
int fn_writes(int nargs, Descriptor* args);
int fn_stop(int nargs, Descriptor* args);
// Writes the characters of s to f in chunks; false on an output error.
bool write_counted(std::FILE* f, const Descriptor& s);

// Storage.
int fn_collect(int nargs, Descriptor* args);

// Errors.
int fn_runerr(int nargs, Descriptor* args);
int fn_errorclear(int nargs, Descriptor* args);

}  // namespace tarn
