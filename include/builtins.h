// Built-in functions and operators: their procedure blocks in static data,
// the native routine table, and lookup by name.
#pragma once
#include <cstdint>
#include <string_view>

#include "descriptor.h"
#include "routine.h"

namespace tarn {

// A built-in function as builtins.def lists it.
struct BuiltinDef {
  const char* name;
  int32_t param_count;  // -1 variable; -2 variable with at least one argument
  bool undereferenced;  // receives its arguments as variables (name)
  bool generator;       // may suspend
  Routine routine;
};
// The 96 built-in functions, in byte order of their names.
extern const BuiltinDef builtin_defs[];
extern const int builtin_count;

// Native routines reached through a procedure block's entry (an index).
Routine routine_at(uint32_t index);
uint32_t register_routine(Routine r);

// Entry (routine index) of every record constructor after binding.
extern uint32_t record_constructor_routine;

// Builds the procedure blocks of the built-in functions and operators in
// static data and sorts the name table (start-up).
void init_builtins();
// The sorted table of built-in functions: its size and each entry's name
// (NUL-terminated, in static data).
uint32_t function_table_size();
addr_t function_table_name(uint32_t i);
// Procedure block of the built-in function with that name, or 0.
addr_t find_builtin(std::string_view name);
// Procedure block of operator opcode 1..44, 55 (scan end), 57, 63, or 0.
addr_t operator_block(int opcode);

}  // namespace tarn
