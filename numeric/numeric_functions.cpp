// The numeric functions: type conversion functions, abs, char and ord, the
// bit functions and seq.
#include <cstdint>

#include "builtins.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "invoke.h"
#include "large.h"
#include "opcodes.h"
#include "routine.h"
#include "storage.h"
#include "string_routines.h"

namespace tarn {

namespace {

// A large-integer routine's outcome: on an allocation failure its pending
// error (307) is raised.
int large_outcome(bool ok) { return ok ? STATUS_SUCCEED : raise_pending_error(); }

}  // namespace

int fn_abs(int, Descriptor* args) {
  int32_t i;
  if (to_exact_integer(args[1], &i)) {
    if (i == INT32_MIN) return large_outcome(large_subtract(make_int(0), make_int(i), &args[0]));
    args[0] = make_int(i < 0 ? -i : i);
    return STATUS_SUCCEED;
  }
  Descriptor n;
  if (to_any_integer(args[1], &n)) {
    args[1] = n;
    return large_outcome(copy_large(args[1], false, &args[0]));
  }
  double r;
  if (!arg_real(args, 1, &r)) return STATUS_FAIL;
  return produce_real(args, r < 0 ? -r : r);
}

// The type conversion functions fail, without an error, on a value that does
// not convert.
int fn_integer(int, Descriptor* args) {
  return to_truncated_integer(args[1], &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
}
int fn_real(int, Descriptor* args) {
  return to_real_value(args[1], &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
}
int fn_numeric(int, Descriptor* args) {
  return to_numeric(args[1], &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
}
int fn_string(int, Descriptor* args) {
  return to_string(args[1], &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
}
int fn_cset(int, Descriptor* args) {
  return to_cset(args[1], &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
}

// proc(x, i): the procedure named x for arity i (operators are told apart
// by arity; built-in functions and globals are not).
int fn_proc(int, Descriptor* args) {
  if (args[1].tag == TAG_PROC) {
    args[0] = args[1];
    return STATUS_SUCCEED;
  }
  ConversionBuffer buffer;
  Descriptor name;
  if (!to_string_in(args[1], &name, buffer)) return STATUS_FAIL;
  int32_t arity;
  if (!arg_integer(args, 2, 1, &arity)) return STATUS_FAIL;
  if (arity < 1 || arity > 3) {
    run_error_int(205, arity);
    return STATUS_FAIL;
  }
  addr_t found = string_invocation(name, arity);
  if (!found) return STATUS_FAIL;
  args[0] = make_block_value(TC_PROC, found);
  return STATUS_SUCCEED;
}

int fn_char(int, Descriptor* args) {
  int32_t i;
  if (!arg_integer(args, 1, &i)) return STATUS_FAIL;
  if (i < 0 || i > 255) {
    run_error_int(205, i);
    return STATUS_FAIL;
  }
  args[0] = one_char_string(uint32_t(i));
  return STATUS_SUCCEED;
}

int fn_ord(int, Descriptor* args) {
  ConversionBuffer buffer;
  Descriptor s;
  if (!arg_string(args, 1, &s, buffer)) return STATUS_FAIL;
  if (string_length(s) != 1) {
    // The offending string must outlive the buffer.
    if (!to_string(args[1], &args[1])) return raise_pending_error();
    run_error(205, args[1]);
    return STATUS_FAIL;
  }
  args[0] = make_int(string_bytes(s)[0]);
  return STATUS_SUCCEED;
}

namespace {

enum BitOp { BIT_AND, BIT_OR, BIT_XOR };

int bit_function(Descriptor* args, BitOp op) {
  if (!arg_truncated_integer(args, 1) || !arg_truncated_integer(args, 2)) return STATUS_FAIL;
  if (is_int(args[1]) && is_int(args[2])) {
    uint32_t a = args[1].val, b = args[2].val;
    uint32_t r = op == BIT_AND ? a & b : op == BIT_OR ? a | b : a ^ b;
    args[0] = make_int(int32_t(r));
    return STATUS_SUCCEED;
  }
  bool ok = op == BIT_AND  ? large_and(args[1], args[2], &args[0])
            : op == BIT_OR ? large_or(args[1], args[2], &args[0])
                           : large_xor(args[1], args[2], &args[0]);
  return large_outcome(ok);
}

}  // namespace

int fn_iand(int, Descriptor* args) { return bit_function(args, BIT_AND); }
int fn_ior(int, Descriptor* args) { return bit_function(args, BIT_OR); }
int fn_ixor(int, Descriptor* args) { return bit_function(args, BIT_XOR); }

int fn_icom(int, Descriptor* args) {
  if (!arg_truncated_integer(args, 1)) return STATUS_FAIL;
  if (is_int(args[1])) {
    args[0] = make_int(~int32_t(args[1].val));
    return STATUS_SUCCEED;
  }
  return large_outcome(large_subtract(make_int(-1), args[1], &args[0]));
}

int fn_ishift(int, Descriptor* args) {
  Descriptor original_j = args[2];
  if (!arg_truncated_integer(args, 1) || !arg_truncated_integer(args, 2)) return STATUS_FAIL;
  if (!is_int(args[2])) {
    run_error(101, original_j);
    return STATUS_FAIL;
  }
  int32_t j = int32_t(args[2].val);
  if (is_int(args[1]) && j <= 0) {
    int32_t i = int32_t(args[1].val);
    args[0] = make_int(j <= -32 ? (i < 0 ? -1 : 0) : i >> -j);
    return STATUS_SUCCEED;
  }
  return large_outcome(large_shift(args[1], j, &args[0]));
}

// seq(i, j): i, i + j, i + 2j, ... without end; error 203 when the next
// value would leave the 32-bit range.
int fn_seq(int, Descriptor* args) {
  int32_t from, by;
  if (!arg_integer(args, 1, 1, &from)) return STATUS_FAIL;
  if (!arg_integer(args, 2, 1, &by)) return STATUS_FAIL;
  if (by == 0) {
    run_error_int(211, 0);
    return STATUS_FAIL;
  }
  for (int64_t i = from;; i += by) {
    if (i > INT32_MAX || i < INT32_MIN) break;
    args[0] = make_int(int32_t(i));
    int status = suspend(args);
    if (status != STATUS_FAIL) return status;
  }
  // The error is reported as a call of seq with its own arguments.
  args[0] = make_block_value(TC_PROC, find_builtin("seq"));
  op_args = addr_of(args);
  op_nargs = 2;
  last_opcode = OP_CALL;
  run_error(203);
  return STATUS_FAIL;
}

}  // namespace tarn
