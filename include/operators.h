// The operator instructions: how each operator prepares its arguments, and
// the routine table indexed by opcode (both from opcodes.def).
#pragma once
#include <array>
#include <cstdint>

#include "builtins.h"
#include "opcodes.h"

namespace tarn {

struct OperatorInfo {
  uint8_t arg_count;   // operands, not counting the extra slot
  uint8_t extra_slot;  // 1: a null descriptor is pushed as one more argument
  uint8_t deref_mask;  // bit i: argument i is dereferenced before the call
  bool resumable;      // the routine may suspend or pass unwinding statuses on
};
// Indexed by operator opcode.
extern const std::array<OperatorInfo, OPERATOR_LIMIT> operator_info;

// The routine of an operator or of an instruction that passes to one
// (scanning end, field reference); other opcodes raise "call to 'err'".
Routine operator_routine(uint32_t opcode);

// Routines of the operators, defined by their subsystems.
int op_assign(int nargs, Descriptor* args);      // :=
int op_rasgn(int nargs, Descriptor* args);       // <-
int op_swap(int nargs, Descriptor* args);        // :=:
int op_rswap(int nargs, Descriptor* args);       // <->
int op_nonnull(int nargs, Descriptor* args);     // \x
int op_null(int nargs, Descriptor* args);        // /x
int op_value(int nargs, Descriptor* args);       // .x
int op_toby(int nargs, Descriptor* args);        // i to j by k
int op_plus(int nargs, Descriptor* args);
int op_minus(int nargs, Descriptor* args);
int op_mult(int nargs, Descriptor* args);
int op_div(int nargs, Descriptor* args);
int op_mod(int nargs, Descriptor* args);
int op_neg(int nargs, Descriptor* args);
int op_number(int nargs, Descriptor* args);
int op_numeq(int nargs, Descriptor* args);
int op_numne(int nargs, Descriptor* args);
int op_numlt(int nargs, Descriptor* args);
int op_numle(int nargs, Descriptor* args);
int op_numgt(int nargs, Descriptor* args);
int op_numge(int nargs, Descriptor* args);
int op_power(int nargs, Descriptor* args);
int op_size(int nargs, Descriptor* args);        // *x
int op_subsc(int nargs, Descriptor* args);       // x[i]
int op_sect(int nargs, Descriptor* args);        // x[i:j]
int op_bang(int nargs, Descriptor* args);        // !x
int op_cat(int nargs, Descriptor* args);
int op_lconcat(int nargs, Descriptor* args);     // |||
int op_scan(int nargs, Descriptor* args);        // e1 ? e2, the start
int op_escan(int nargs, Descriptor* args);       // its end
int op_tabmat(int nargs, Descriptor* args);      // =s
int op_lexeq(int nargs, Descriptor* args);
int op_lexne(int nargs, Descriptor* args);
int op_lexlt(int nargs, Descriptor* args);
int op_lexle(int nargs, Descriptor* args);
int op_lexgt(int nargs, Descriptor* args);
int op_lexge(int nargs, Descriptor* args);
int op_eqv(int nargs, Descriptor* args);
int op_neqv(int nargs, Descriptor* args);
int op_random(int nargs, Descriptor* args);      // ?x
int op_compl(int nargs, Descriptor* args);       // ~c
int op_unions(int nargs, Descriptor* args);      // x ++ y
int op_inter(int nargs, Descriptor* args);       // x ** y
int op_diff(int nargs, Descriptor* args);        // x -- y
int op_refresh(int nargs, Descriptor* args);     // ^c

}  // namespace tarn
