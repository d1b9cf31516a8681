// Vocabulary of the textual icode assembly shared by the assembler and the
// disassembler: names of instructions, operators, keywords and header
// fields, and how names, literals and numbers are written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "assembler.h"
#include "icode.h"

namespace tarn::tas {

// Opcode of an instruction name (not "op"), or -1. Names shared by several
// opcodes (no_op) give the lowest.
int opcode_named(const std::string& name);
// The operator opcode for "op NAME": its word name ("plus") or a symbol that
// only one operator has (":="); 0 when unknown.
int operator_named(const std::string& name);
// How many operators are written with this symbol.
int operator_symbol_count(const std::string& symbol);
// Word name of an operator opcode; null for other opcodes.
const char* operator_word(int opcode);

// Header fields by name, in header order (0 code_size .. 10
// line_table_offset).
constexpr int HEADER_FIELDS = header_field::COUNT;
int header_field_named(const std::string& name);
const char* header_field_name(int field);

bool is_identifier(const std::string& s);
// A name as the assembler reads it: bare when it is an identifier, quoted
// otherwise.
std::string name_text(const std::string& name);
// A quoted literal ('"' for strings, '\'' for csets) with escapes for
// everything that is not printable.
std::string quoted(const std::string& bytes, char quote);

// Numbers: decimal or 0x hexadecimal, with an optional sign.
std::optional<int64_t> parse_integer(const std::string& word);
// A 32-bit operand word: -2^31 .. 2^32-1.
std::optional<uint32_t> parse_word(const std::string& word);
// 0x and 1 to 16 hexadecimal digits: the bits of a real.
std::optional<uint64_t> parse_bits(const std::string& word);
// A real literal: starts with a digit, '.', '+' or '-'; the whole word is
// the number. Returns its IEEE bits.
std::optional<uint64_t> parse_real(const std::string& word);
// The shortest decimal text that reads back as exactly these bits, or
// nothing for values that need the bits form (infinities, NaNs).
std::optional<std::string> real_text(uint64_t bits);

std::string cset_chars(const CsetBits& bits);
CsetBits cset_of(const std::string& chars);

}  // namespace tarn::tas
