// The instruction set: opcodes, names and operand shapes, generated from the
// list in opcodes.def. Shared by the interpreter's loop, the assembler and
// the disassembler.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tarn {

// One opcode for each line of opcodes.def: OP_ and its name.
enum Opcode : uint16_t {
#define OPERATOR(number, NAME, ...) OP_##NAME = number,
#define INSTRUCTION(number, NAME, ...) OP_##NAME = number,
#include "opcodes.def"
};

namespace opcode_list {
// Every opcode of the list, as written there.
inline constexpr uint16_t numbers[] = {
#define OPERATOR(number, ...) number,
#define INSTRUCTION(number, ...) number,
#include "opcodes.def"
};
inline constexpr uint16_t operators[] = {
#define OPERATOR(number, ...) number,
#include "opcodes.def"
};
constexpr bool ascending(const uint16_t* v, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}
// Each number once, in order; the operators a run of numbers.
static_assert(ascending(numbers, std::size(numbers)));
static_assert(operators[std::size(operators) - 1] - operators[0] + 1 == std::size(operators));
}  // namespace opcode_list

// Opcodes are below OPCODE_LIMIT; the operators are FIRST_OPERATOR up to
// OPERATOR_LIMIT.
constexpr int OPCODE_LIMIT = opcode_list::numbers[std::size(opcode_list::numbers) - 1] + 1;
constexpr int FIRST_OPERATOR = opcode_list::operators[0];
constexpr int OPERATOR_LIMIT =
    opcode_list::operators[std::size(opcode_list::operators) - 1] + 1;
constexpr bool is_operator(int opcode) {
  return opcode >= FIRST_OPERATOR && opcode < OPERATOR_LIMIT;
}

// What an instruction's operand words mean.
enum OperandKind : uint8_t {
  OPD_NONE,     // no operands
  OPD_INT,      // one word: an integer, a count, an index or a number
  OPD_CODE,     // one word: a place in the code, relative to the end of the operand
  OPD_CSET,     // one word: relative address of a cset block
  OPD_REAL,     // one word: relative address of a real block
  OPD_STRING,   // two words: length, offset in the identifier area
  OPD_GLOBAL,   // one word: index of a global
  OPD_STATIC,   // one word: index of a static
  OPD_FIELD,    // one word: a field number
  OPD_KEYWORD,  // one word: a keyword number
  OPD_ADDR,     // one word: an absolute address
  OPD_ADDR2,    // two words: a length and an absolute address
};

struct InstrInfo {
  const char* name;   // null: not implemented
  OperandKind operands;
};

inline int operand_words(OperandKind k) {
  switch (k) {
    case OPD_NONE: return 0;
    case OPD_STRING:
    case OPD_ADDR2: return 2;
    default: return 1;
  }
}

// Indexed by opcode. The operators are all named "op"; their symbols are in
// operator_symbols.
inline constexpr std::array<InstrInfo, OPCODE_LIMIT> instr_table = [] {
  std::array<InstrInfo, OPCODE_LIMIT> t{};
#define OPERATOR(number, ...) t[number] = {"op", OPD_NONE};
#define INSTRUCTION(number, NAME, word, operands, ...) t[number] = {word, operands};
#include "opcodes.def"
  return t;
}();

// Symbols of the operators, by opcode.
inline constexpr std::array<const char*, OPERATOR_LIMIT> operator_symbols = [] {
  std::array<const char*, OPERATOR_LIMIT> s{};
#define OPERATOR(number, NAME, word, symbol, ...) s[number] = symbol;
#include "opcodes.def"
  return s;
}();
// The symbol of an operator, or of an instruction whose routine serves a
// built-in ("escan"); null for the others.
inline const char* operator_symbol(int opcode) {
  if (is_operator(opcode)) return operator_symbols[opcode];
#define ROUTINE_INSTRUCTION(number, NAME, word, operands, pushes, check, symbol, routine) \
  if (opcode == number) return symbol;
#include "opcodes.def"
  return nullptr;
}

// What an instruction does to the evaluation stack before anything else may
// check it: the most bytes it pushes, and whether the loop checks the room
// above the stack's top first.
constexpr bool CHECKED = true, UNCHECKED = false;
struct StackEffect {
  uint8_t pushes;
  bool checked;
};
inline constexpr std::array<StackEffect, OPCODE_LIMIT> stack_effects = [] {
  std::array<StackEffect, OPCODE_LIMIT> t{};
#define OPERATOR(number, NAME, word, symbol, args, extra, deref, resumable, routine, loop_case, pushes) \
  t[number] = {pushes, UNCHECKED};
#define INSTRUCTION(number, NAME, word, operands, pushes, check) t[number] = {pushes, check};
#include "opcodes.def"
  return t;
}();

// Size in bytes of the call instruction: a traceback finds the call site at
// the return address minus this.
constexpr uint32_t CALL_INSTR_SIZE = 6;

}  // namespace tarn
