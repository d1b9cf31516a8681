// What every native routine shares: its type, the statuses it returns,
// suspension of a result, and the conversion of its arguments with the
// errors that a value that does not convert raises.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

class ConversionBuffer;
class CsetBuffer;

// Every native routine takes the argument count and the argument array
// (descriptor 0 is the result slot). Fixed-form routines ignore the count.
using Routine = int (*)(int nargs, Descriptor* args);

// Routine statuses.
enum Status : int {
  STATUS_FAIL = 1,
  STATUS_RETURN_UNWIND = 2,
  STATUS_CLOSE_UNWIND = 3,
  STATUS_PFAIL_UNWIND = 4,
  STATUS_LIMIT_UNWIND = 5,
  STATUS_LEAVE_UNWIND = 6,
  STATUS_SUCCEED = 7,
};

// Suspends the result in args[0] of the routine whose argument array is
// args: STATUS_FAIL when the routine is resumed for another result, any
// other status when it is to pass that status on at once.
int suspend(Descriptor* args);

// Raises the pending error (storage exhaustion, large results) and gives
// STATUS_FAIL, for a routine that fails when the error is converted.
int raise_pending_error();

// Argument conversions: each converts args[i] (the result may be written
// over it) and is true, or raises the error of the expected type with
// args[i] as the offending value and is false (the routine then fails).
// 101 integer expected.
bool arg_integer(Descriptor* args, int i, int32_t* out);                // to_integer
bool arg_integer(Descriptor* args, int i, int32_t dflt, int32_t* out);  // default_integer
// Replaces args[i] by its integer or large integer (to_truncated_integer),
// so that a large one stays rooted on the stack.
bool arg_truncated_integer(Descriptor* args, int i);
// 102 numeric expected.
bool arg_real(Descriptor* args, int i, double* out);  // to_real
// 103 string expected.
bool arg_string(Descriptor* args, int i, Descriptor* out);  // to_string
bool arg_string(Descriptor* args, int i, Descriptor* out, ConversionBuffer& buf);  // to_string_in
bool arg_string(Descriptor* args, int i, const Descriptor& dflt, Descriptor* out,
                ConversionBuffer& buf);  // default_string_in
bool arg_nul_string(Descriptor* args, int i, Descriptor* out);  // to_nul_string
// 104 cset expected.
bool arg_cset(Descriptor* args, int i, Descriptor* out, CsetBuffer& cs);  // to_cset_in
bool arg_cset(Descriptor* args, int i, addr_t dflt, Descriptor* out, CsetBuffer& cs);  // default_cset_in

}  // namespace tarn
