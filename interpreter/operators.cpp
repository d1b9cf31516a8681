// The operator table: argument preparation of the operators and the routine
// table indexed by opcode, both generated from opcodes.def.
#include "operators.h"

#include "errors.h"
#include "invoke.h"
#include "opcodes.h"

namespace tarn {

namespace {

// The bits of the dereference column: argument i is dereferenced.
constexpr uint8_t D1 = 1 << 1, D2 = 1 << 2, D3 = 1 << 3;

// Positions of the routine table with no routine.
int err_routine(int, Descriptor*) { system_error("call to 'err'\n"); }

constexpr std::array<Routine, OPCODE_LIMIT> routine_table = [] {
  std::array<Routine, OPCODE_LIMIT> r{};
  for (Routine& x : r) x = err_routine;
#define OPERATOR(number, NAME, word, symbol, args, extra, deref, resumable, routine, loop_case, pushes) \
  r[number] = routine;
#define ROUTINE_INSTRUCTION(number, NAME, word, operands, pushes, check, symbol, routine) r[number] = routine;
#include "opcodes.def"
  return r;
}();

}  // namespace

constexpr std::array<OperatorInfo, OPERATOR_LIMIT> operator_info = [] {
  std::array<OperatorInfo, OPERATOR_LIMIT> info{};
#define OPERATOR(number, NAME, word, symbol, args, extra, deref, resumable, routine, loop_case, pushes) \
  info[number] = {args, extra, deref, resumable};
#include "opcodes.def"
  return info;
}();

Routine operator_routine(uint32_t opcode) {
  return opcode < OPCODE_LIMIT ? routine_table[opcode] : err_routine;
}

}  // namespace tarn
