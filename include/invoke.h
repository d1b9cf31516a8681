// Invocation: calls of procedures, built-in routines, record constructors,
// integers and strings, and the routines behind the call-like instructions.
#pragma once
#include <cstdint>

#include "builtins.h"
#include "descriptor.h"

namespace tarn {

// Call outcomes of prepare_call.
enum CallOutcome : int {
  CALL_FIXED = 201,
  CALL_FAILED = 202,
  CALL_DONE = 203,
  CALL_COUNTED = 204,
};

// Prepares a call of the value below the top n descriptors (stack_top must be
// written back). For routines, delivers the argument array and the adjusted
// count; a procedure is entered and CALL_DONE returned.
int prepare_call(int n, addr_t* routine_args, int* routine_nargs);

// Dereferences d in place if it is a variable naming an address in [low, high).
void deref_if_local(Descriptor& d, addr_t low, addr_t high);

// Procedure block found by string invocation of s with n arguments, or 0.
addr_t string_invocation(const Descriptor& s, int n);

// The routines behind call-like instructions (counted form).
int record_constructor(int nargs, Descriptor* args);
int field_routine(int nargs, Descriptor* args);
int limit_routine(int nargs, Descriptor* args);
int list_build_routine(int nargs, Descriptor* args);

// call_with_list: replaces the list on top by its elements and gives their
// count, or -1 after error 108 (converted to failure).
int spread_list_arguments();

// Error 301 when the main stack is within 100 bytes of its end.
void check_stack_limit();

}  // namespace tarn
