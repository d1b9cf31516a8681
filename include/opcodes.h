// The instruction set: opcodes, names and operand shapes. Shared by the
// interpreter's loop, the assembler and the disassembler.
#pragma once
#include <cstdint>

namespace tarn {

enum Opcode : uint16_t {
  OP_ASSIGN = 1,
  OP_BANG = 2,
  OP_CAT = 3,
  OP_COMPL = 4,
  OP_DIFF = 5,
  OP_DIV = 6,
  OP_EQV = 7,
  OP_INTER = 8,
  OP_LCONCAT = 9,
  OP_LEXEQ = 10,
  OP_LEXGE = 11,
  OP_LEXGT = 12,
  OP_LEXLE = 13,
  OP_LEXLT = 14,
  OP_LEXNE = 15,
  OP_MINUS = 16,
  OP_MOD = 17,
  OP_MULT = 18,
  OP_NEG = 19,
  OP_NEQV = 20,
  OP_NONNULL = 21,
  OP_NULL = 22,
  OP_NUMBER = 23,
  OP_NUMEQ = 24,
  OP_NUMGE = 25,
  OP_NUMGT = 26,
  OP_NUMLE = 27,
  OP_NUMLT = 28,
  OP_NUMNE = 29,
  OP_PLUS = 30,
  OP_POWER = 31,
  OP_RANDOM = 32,
  OP_RASGN = 33,
  OP_REFRESH = 34,
  OP_RSWAP = 35,
  OP_SECT = 36,
  OP_SIZE = 37,
  OP_SUBSC = 38,
  OP_SWAP = 39,
  OP_TABMAT = 40,
  OP_TOBY = 41,
  OP_UNIONS = 42,
  OP_VALUE = 43,
  OP_SCAN = 44,
  OP_COPY_SELECTOR = 45,
  OP_RESET_FAIL_TARGET = 46,
  OP_ACTIVATE = 47,
  OP_COEXPR_FAIL = 48,
  OP_COEXPR_RESULT = 49,
  OP_MAKE_COEXPR = 50,
  OP_CSET_REF = 51,
  OP_DUP_WITH_SLOT = 52,
  OP_FAIL_NOW = 53,
  OP_LEAVE_FRAME_WITH_VALUE = 54,
  OP_SCAN_END = 55,
  OP_SUSPEND_FROM_FRAME = 56,
  OP_FIELD_REF = 57,
  OP_JUMP_REF = 58,
  OP_FIRST_TIME = 59,
  OP_INT_CONST = 60,
  OP_CALL = 61,
  OP_KEYWORD_VALUE = 62,
  OP_LIMIT_START = 63,
  OP_NO_OP = 64,
  OP_LIST_BUILD = 65,
  OP_LIMIT_SUSPEND = 66,
  OP_FRAME_REF = 67,
  OP_PROC_FAIL = 68,
  OP_NULL_CONST = 69,
  OP_DISCARD = 70,
  OP_PROC_RETURN = 71,
  OP_PROC_SUSPEND = 72,
  OP_ONE_CONST = 73,
  OP_MINUS_ONE_CONST = 74,
  OP_REAL_REF = 75,
  OP_DUP_TOP = 76,
  OP_STRING_REF = 77,
  OP_FRAME_CLOSE = 78,
  OP_ARG_VAR = 81,
  OP_STATIC_REF = 82,
  OP_LOCAL_VAR = 83,
  OP_GLOBAL_REF = 84,
  OP_FRAME_NOLABEL = 85,
  OP_STOP_LOOP = 86,
  OP_CALL_WITH_LIST = 89,
  OP_CSET_ADDR = 90,
  OP_REAL_ADDR = 91,
  OP_STRING_ADDR = 92,
  OP_GLOBAL_ADDR = 93,
  OP_STATIC_ADDR = 94,
  OP_JUMP_ADDR = 95,
  OP_FRAME_ADDR = 96,
  OP_NO_OP_98 = 98,
  OP_NO_OP_108 = 108,
};
constexpr int OPCODE_LIMIT = 109;  // opcodes 0..108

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

// Indexed by opcode. Operator opcodes 1..44 are named "op"; their symbols are
// in operator_symbol.
inline constexpr InstrInfo instr_table[OPCODE_LIMIT] = {
    {nullptr, OPD_NONE},  // 0
    {"op", OPD_NONE},  // 1 :=
    {"op", OPD_NONE},  // 2 !
    {"op", OPD_NONE},  // 3 ||
    {"op", OPD_NONE},  // 4 ~
    {"op", OPD_NONE},  // 5 --
    {"op", OPD_NONE},  // 6 /
    {"op", OPD_NONE},  // 7 ===
    {"op", OPD_NONE},  // 8 **
    {"op", OPD_NONE},  // 9 |||
    {"op", OPD_NONE},  // 10 ==
    {"op", OPD_NONE},  // 11 >>=
    {"op", OPD_NONE},  // 12 >>
    {"op", OPD_NONE},  // 13 <<=
    {"op", OPD_NONE},  // 14 <<
    {"op", OPD_NONE},  // 15 ~==
    {"op", OPD_NONE},  // 16 -
    {"op", OPD_NONE},  // 17 %
    {"op", OPD_NONE},  // 18 *
    {"op", OPD_NONE},  // 19 -
    {"op", OPD_NONE},  // 20 ~===
    {"op", OPD_NONE},  // 21 \ (non-null test)
    {"op", OPD_NONE},  // 22 /
    {"op", OPD_NONE},  // 23 +
    {"op", OPD_NONE},  // 24 =
    {"op", OPD_NONE},  // 25 >=
    {"op", OPD_NONE},  // 26 >
    {"op", OPD_NONE},  // 27 <=
    {"op", OPD_NONE},  // 28 <
    {"op", OPD_NONE},  // 29 ~=
    {"op", OPD_NONE},  // 30 +
    {"op", OPD_NONE},  // 31 ^
    {"op", OPD_NONE},  // 32 ?
    {"op", OPD_NONE},  // 33 <-
    {"op", OPD_NONE},  // 34 ^
    {"op", OPD_NONE},  // 35 <->
    {"op", OPD_NONE},  // 36 [:]
    {"op", OPD_NONE},  // 37 *
    {"op", OPD_NONE},  // 38 []
    {"op", OPD_NONE},  // 39 :=:
    {"op", OPD_NONE},  // 40 =
    {"op", OPD_NONE},  // 41 ...
    {"op", OPD_NONE},  // 42 ++
    {"op", OPD_NONE},  // 43 .
    {"op", OPD_NONE},  // 44 ?
    {"copy_selector", OPD_NONE},  // 45
    {"reset_fail_target", OPD_CODE},  // 46
    {"activate", OPD_NONE},  // 47
    {"coexpr_fail", OPD_NONE},  // 48
    {"coexpr_result", OPD_NONE},  // 49
    {"make_coexpr", OPD_CODE},  // 50
    {"cset_ref", OPD_CSET},  // 51
    {"dup_with_slot", OPD_NONE},  // 52
    {"fail_now", OPD_NONE},  // 53
    {"leave_frame_with_value", OPD_NONE},  // 54
    {"scan_end", OPD_NONE},  // 55
    {"suspend_from_frame", OPD_NONE},  // 56
    {"field_ref", OPD_FIELD},  // 57
    {"jump_ref", OPD_CODE},  // 58
    {"first_time", OPD_CODE},  // 59
    {"int_const", OPD_INT},  // 60
    {"call", OPD_INT},  // 61
    {"keyword_value", OPD_KEYWORD},  // 62
    {"limit_start", OPD_NONE},  // 63
    {"no_op", OPD_NONE},  // 64
    {"list_build", OPD_INT},  // 65
    {"limit_suspend", OPD_NONE},  // 66
    {"frame_ref", OPD_CODE},  // 67
    {"proc_fail", OPD_NONE},  // 68
    {"null_const", OPD_NONE},  // 69
    {"discard", OPD_NONE},  // 70
    {"proc_return", OPD_NONE},  // 71
    {"proc_suspend", OPD_NONE},  // 72
    {"one_const", OPD_NONE},  // 73
    {"minus_one_const", OPD_NONE},  // 74
    {"real_ref", OPD_REAL},  // 75
    {"dup_top", OPD_NONE},  // 76
    {"string_ref", OPD_STRING},  // 77
    {"frame_close", OPD_NONE},  // 78
    {nullptr, OPD_NONE},  // 79
    {nullptr, OPD_NONE},  // 80
    {"arg_var", OPD_INT},  // 81
    {"static_ref", OPD_STATIC},  // 82
    {"local_var", OPD_INT},  // 83
    {"global_ref", OPD_GLOBAL},  // 84
    {"frame_nolabel", OPD_NONE},  // 85
    {"stop_loop", OPD_NONE},  // 86
    {nullptr, OPD_NONE},  // 87
    {nullptr, OPD_NONE},  // 88
    {"call_with_list", OPD_NONE},  // 89
    {"cset_addr", OPD_ADDR},  // 90
    {"real_addr", OPD_ADDR},  // 91
    {"string_addr", OPD_ADDR2},  // 92
    {"global_addr", OPD_ADDR},  // 93
    {"static_addr", OPD_ADDR},  // 94
    {"jump_addr", OPD_ADDR},  // 95
    {"frame_addr", OPD_ADDR},  // 96
    {nullptr, OPD_NONE},  // 97
    {"no_op", OPD_NONE},  // 98
    {nullptr, OPD_NONE},  // 99
    {nullptr, OPD_NONE},  // 100
    {nullptr, OPD_NONE},  // 101
    {nullptr, OPD_NONE},  // 102
    {nullptr, OPD_NONE},  // 103
    {nullptr, OPD_NONE},  // 104
    {nullptr, OPD_NONE},  // 105
    {nullptr, OPD_NONE},  // 106
    {nullptr, OPD_NONE},  // 107
    {"no_op", OPD_NONE},  // 108
};

// Symbols of the operators of opcodes 1..44 (44 is scanning); 55 is "escan".
inline constexpr const char* operator_symbols[45] = {
    nullptr, ":=", "!", "||", "~", "--", "/", "===", "**", "|||", "==", ">>=", ">>", "<<=", "<<", "~==", "-", "%", "*", "-", "~===", "\\", "/", "+", "=", ">=", ">", "<=", "<", "~=", "+", "^", "?", "<-", "^", "<->", "[:]", "*", "[]", ":=:", "=", "...", "++", ".", "?"};
inline const char* operator_symbol(int opcode) {
  if (opcode >= 1 && opcode <= 44) return operator_symbols[opcode];
  return opcode == 55 ? "escan" : nullptr;
}

// Size in bytes of the call instruction: a traceback finds the call site at
// the return address minus this.
constexpr uint32_t CALL_INSTR_SIZE = 6;

}  // namespace tarn
