// The lexer of Tarn source: bytes to tokens, with the automatic semicolons
// between lines already inserted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "assembler.h"

namespace tarn::source {

enum class Tok : uint8_t {
  Ident,     // text: the name
  Reserved,  // text: the reserved word
  Keyword,   // text: the name without '&'; number: the keyword number
  Int,       // text: the literal as written; large: does not fit 32 bits
  Real,      // text: as written; real_bits: its value
  String,    // text: the bytes, escapes decoded
  Cset,      // text: the bytes, escapes decoded
  Op,        // text: operator or punctuation; ";" also when inserted
  Bad,       // a stray character or an unterminated literal, already reported
  End,       // end of the file
};

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int line = 0;
  int number = 0;       // Keyword: the keyword number; -1 for '&' just before a name
  int64_t value = 0;    // Int: the value when it fits 32 bits
  bool large = false;   // Int: the value needs a large integer
  uint64_t real_bits = 0;
  bool inserted = false;  // an automatic semicolon

  bool is_op(const char* s) const { return kind == Tok::Op && text == s; }
  bool is_word(const char* s) const { return kind == Tok::Reserved && text == s; }
};

// Splits `text` (the contents of `file`) into tokens ending with one End
// token; a byte-order mark at its start is skipped. Malformed literals and
// stray characters are reported to `errors`.
std::vector<Token> lex(const std::string& file, const std::string& text, std::vector<Diagnostic>& errors);

// Whether a token may end or begin an expression (for semicolon insertion,
// and for the parser's optional operands of return, break and suspend).
bool can_end(const Token& t);
bool can_begin(const Token& t);

// Whether an operator token consists only of prefix operator characters.
bool is_prefix_run(const std::string& op);

}  // namespace tarn::source
