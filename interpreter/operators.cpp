// The operator table: argument preparation of opcodes 1..44 and the routine
// table indexed by opcode.
#include "operators.h"

#include "errors.h"
#include "frames.h"
#include "invoke.h"
#include "opcodes.h"

namespace tarn {

namespace {

constexpr uint8_t D1 = 1 << 1, D2 = 1 << 2, D3 = 1 << 3;

// Positions of the routine table with no routine.
int err_routine(int, Descriptor*) { system_error("call to 'err'\n"); }

// An operator whose routine is not in this build yet.
int unsupported_operator(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

struct RoutineTable {
  Routine r[58];
  constexpr RoutineTable() : r{} {
    for (auto& x : r) x = err_routine;
    for (int op = 1; op <= 44; ++op) r[op] = unsupported_operator;
    r[OP_ASSIGN] = op_assign;
    r[OP_RASGN] = op_rasgn;
    r[OP_SWAP] = op_swap;
    r[OP_RSWAP] = op_rswap;
    r[OP_NONNULL] = op_nonnull;
    r[OP_NULL] = op_null;
    r[OP_VALUE] = op_value;
    r[OP_TOBY] = op_toby;
    r[OP_PLUS] = op_plus;
    r[OP_MINUS] = op_minus;
    r[OP_MULT] = op_mult;
    r[OP_DIV] = op_div;
    r[OP_MOD] = op_mod;
    r[OP_NEG] = op_neg;
    r[OP_NUMBER] = op_number;
    r[OP_NUMEQ] = op_numeq;
    r[OP_NUMNE] = op_numne;
    r[OP_NUMLT] = op_numlt;
    r[OP_NUMLE] = op_numle;
    r[OP_NUMGT] = op_numgt;
    r[OP_NUMGE] = op_numge;
    r[OP_POWER] = op_power;
    r[OP_SIZE] = op_size;
    r[OP_SUBSC] = op_subsc;
    r[OP_SECT] = op_sect;
    r[OP_BANG] = op_bang;
    r[OP_CAT] = op_cat;
    r[OP_LCONCAT] = op_lconcat;
    r[OP_SCAN] = op_scan;
    r[OP_TABMAT] = op_tabmat;
    r[OP_LEXEQ] = op_lexeq;
    r[OP_LEXNE] = op_lexne;
    r[OP_LEXLT] = op_lexlt;
    r[OP_LEXLE] = op_lexle;
    r[OP_LEXGT] = op_lexgt;
    r[OP_LEXGE] = op_lexge;
    r[OP_EQV] = op_eqv;
    r[OP_NEQV] = op_neqv;
    r[OP_RANDOM] = op_random;
    r[OP_COMPL] = op_compl;
    r[OP_UNIONS] = op_unions;
    r[OP_INTER] = op_inter;
    r[OP_DIFF] = op_diff;
    r[OP_REFRESH] = op_refresh;
    r[OP_SCAN_END] = op_escan;
    r[OP_FIELD_REF] = field_routine;
  }
};
constexpr RoutineTable routine_table;

}  // namespace

// Argument count, extra slot, dereferenced arguments, resumable.
const OperatorInfo operator_info[45] = {
    {0, 0, 0, false},             // 0
    {2, 0, D2, false},            // 1 :=
    {1, 1, 0, true},              // 2 !
    {2, 0, D1 | D2, false},       // 3 ||
    {1, 0, D1, false},            // 4 ~
    {2, 0, D1 | D2, false},       // 5 --
    {2, 0, D1 | D2, false},       // 6 /
    {2, 0, D1 | D2, false},       // 7 ===
    {2, 0, D1 | D2, false},       // 8 **
    {2, 0, D1 | D2, false},       // 9 |||
    {2, 0, D1 | D2, false},       // 10 ==
    {2, 0, D1 | D2, false},       // 11 >>=
    {2, 0, D1 | D2, false},       // 12 >>
    {2, 0, D1 | D2, false},       // 13 <<=
    {2, 0, D1 | D2, false},       // 14 <<
    {2, 0, D1 | D2, false},       // 15 ~==
    {2, 0, D1 | D2, false},       // 16 -
    {2, 0, D1 | D2, false},       // 17 %
    {2, 0, D1 | D2, false},       // 18 *
    {1, 0, D1, false},            // 19 - (negate)
    {2, 0, D1 | D2, false},       // 20 ~===
    {1, 0, 0, false},             // 21 \ (non-null)
    {1, 0, 0, false},             // 22 / (null)
    {1, 0, D1, false},            // 23 + (unary)
    {2, 0, D1 | D2, false},       // 24 =
    {2, 0, D1 | D2, false},       // 25 >=
    {2, 0, D1 | D2, false},       // 26 >
    {2, 0, D1 | D2, false},       // 27 <=
    {2, 0, D1 | D2, false},       // 28 <
    {2, 0, D1 | D2, false},       // 29 ~=
    {2, 0, D1 | D2, false},       // 30 +
    {2, 0, D1 | D2, false},       // 31 ^
    {1, 1, 0, false},             // 32 ? (random)
    {2, 0, D2, true},             // 33 <-
    {1, 0, D1, false},            // 34 ^ (refresh)
    {2, 1, 0, true},              // 35 <->
    {3, 1, D2 | D3, false},       // 36 [:]
    {1, 0, D1, false},            // 37 * (size)
    {2, 1, D2, false},            // 38 []
    {2, 1, 0, false},             // 39 :=:
    {1, 0, D1, true},             // 40 = (tab match)
    {3, 0, D1 | D2 | D3, true},   // 41 ...
    {2, 0, D1 | D2, false},       // 42 ++
    {1, 0, D1, false},            // 43 .
    {2, 0, 0, true},              // 44 ? (scanning; prepared by the loop)
};

Routine operator_routine(uint32_t opcode) {
  return opcode < 58 ? routine_table.r[opcode] : err_routine;
}

}  // namespace tarn
