// The lexer of Tarn source.
#include "lexer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "keyword_names.h"
#include "tas_text.h"

namespace tarn::source {

namespace {

constexpr const char* RESERVED[] = {
    "break",  "by",     "case",   "create",  "default",   "do",    "else",      "end",    "every",
    "fail",   "global", "if",     "initial", "invocable", "link",  "local",     "next",   "not",
    "of",     "procedure", "record", "repeat", "return",  "static", "suspend", "then",  "to",
    "until",  "while"};

// Operators with an augmented form OP:=.
constexpr const char* AUGMENTABLE[] = {"+",  "-",   "*",  "/",   "%",  "^",  "**", "++", "--", "||",
                                       "|||", "=",  "==", "===", "~=", "~==", "~===", "<", "<=", "<<",
                                       "<<=", ">",  ">=", ">>",  ">>=", "&",  "?",   "@"};

constexpr const char* OPERATORS[] = {
    "(",  ")",  "[",  "]",   "{",   "}",   ",",  ";",  ":",  ".",   "...", ":=", ":=:", "<-", "<->",
    "+",  "-",  "*",  "/",   "%",   "^",   "**", "++", "--", "||",  "|||", "=",  "==",  "===", "~",
    "~=", "~==", "~===", "<", "<=", "<<",  "<<=", ">", ">=", ">>",  ">>=", "&",  "|",   "\\", "!",
    "?",  "@",  "+:", "-:"};

// Every operator token, longest first.
const std::vector<std::string>& operator_tokens() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v(std::begin(OPERATORS), std::end(OPERATORS));
    for (const char* a : AUGMENTABLE) v.push_back(std::string(a) + ":=");
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return v;
  }();
  return all;
}

bool is_reserved(const std::string& s) {
  for (const char* r : RESERVED)
    if (s == r) return true;
  return false;
}

bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

class Lexer {
 public:
  Lexer(const std::string& file, const std::string& text, std::vector<Diagnostic>& errors)
      : file_(file), s_(text), errors_(errors) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    // Editors may put a UTF-8 byte-order mark before the text.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    for (;;) {
      bool newline_before = skip_space();
      Token t;
      next(t);
      if (newline_before && !out.empty() && can_end(out.back()) && can_begin(t)) {
        Token semi;
        semi.kind = Tok::Op;
        semi.text = ";";
        semi.line = out.back().line;
        semi.inserted = true;
        out.push_back(semi);
      }
      check_length(t);
      bool end = t.kind == Tok::End;
      out.push_back(std::move(t));
      if (end) break;
    }
    return out;
  }

 private:
  const std::string& file_;
  const std::string& s_;
  std::vector<Diagnostic>& errors_;
  size_t i_ = 0;
  int line_ = 1;
  int stray_line_ = 0;  // the line of the last stray character

  void error(int line, const std::string& message) { errors_.push_back({file_, line, message}); }

  // Names, strings and large integers are kept as text in the code area,
  // which holds at most 65,535 bytes: a longer one is reported where it
  // stands, since the program can never fit.
  void check_length(const Token& t) {
    constexpr size_t MAX_TEXT = 65535;
    if (t.text.size() <= MAX_TEXT) return;
    if (t.kind == Tok::Ident) error(t.line, "identifier too long");
    if (t.kind == Tok::String) error(t.line, "string literal too long");
    if (t.kind == Tok::Int) error(t.line, "integer literal too long");
  }

  // Skips blanks and comments; tells whether a line ended on the way.
  bool skip_space() {
    bool nl = false;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        nl = true;
        ++line_;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
    return nl;
  }

  // Reads the token at i_ into t.
  void next(Token& t) {
    t = Token{};
    t.line = line_;
    if (i_ >= s_.size()) return;
    unsigned char c = s_[i_];
    if (ident_start(c)) {
      size_t start = i_;
      while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
      t.text = s_.substr(start, i_ - start);
      t.kind = is_reserved(t.text) ? Tok::Reserved : Tok::Ident;
      return;
    }
    if (std::isdigit(c) || (c == '.' && i_ + 1 < s_.size() && std::isdigit((unsigned char)s_[i_ + 1]))) {
      number(t);
      return;
    }
    if (c == '"' || c == '\'') {
      literal(t, char(c));
      return;
    }
    if (c == '&' && i_ + 1 < s_.size() && ident_start(s_[i_ + 1])) {
      size_t j = i_ + 1;
      while (j < s_.size() && ident_char(s_[j])) ++j;
      std::string name = s_.substr(i_ + 1, j - i_ - 1);
      int k = keyword_number(name);
      if (k > 0) {
        t.kind = Tok::Keyword;
        t.text = name;
        t.number = k;
        i_ = j;
        return;
      }
      // A conjunction, unless it stands where a keyword would.
      t.number = -1;
    }
    for (const std::string& op : operator_tokens()) {
      if (s_.compare(i_, op.size(), op) == 0) {
        if (op != "&") t.number = 0;
        t.kind = Tok::Op;
        t.text = op;
        i_ += op.size();
        return;
      }
    }
    // A stray character is reported here and becomes a token that no rule
    // of the parser takes, so that it gives up there without a report of
    // its own; the parser has given up by the next one on the line.
    size_t n = utf8_length(i_);
    if (line_ != stray_line_) error(line_, "invalid character " + shown_character(i_, n));
    stray_line_ = line_;
    t.kind = Tok::Bad;
    i_ += n;
  }

  // The length of the UTF-8 character at `at`, or 1 when the bytes there
  // are not one.
  size_t utf8_length(size_t at) const {
    uint8_t c = s_[at];
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    if (n > 1 && c > 0xF4) return 1;
    for (size_t k = 1; k < n; ++k)
      if (at + k >= s_.size() || (uint8_t(s_[at + k]) & 0xC0) != 0x80) return 1;
    return n;
  }

  // A character as a message shows it: printable ASCII and UTF-8 as they
  // are, with the code point of the latter; other bytes in hexadecimal.
  std::string shown_character(size_t at, size_t n) const {
    uint8_t c = s_[at];
    if (c >= 32 && c < 127) return std::string("'") + char(c) + "'";
    char text[32];
    if (n == 1) {
      std::snprintf(text, sizeof text, "\\x%02x", c);
      return text;
    }
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) code = code << 6 | (uint8_t(s_[at + k]) & 0x3F);
    std::snprintf(text, sizeof text, " (U+%04X)", unsigned(code));
    return "'" + s_.substr(at, n) + "'" + text;
  }

  void number(Token& t) {
    size_t start = i_;
    while (i_ < s_.size() && std::isdigit((unsigned char)s_[i_])) ++i_;
    // Radix literal NrDIGITS.
    if (i_ > start && i_ < s_.size() && (s_[i_] == 'r' || s_[i_] == 'R')) {
      std::string radix_text = s_.substr(start, i_ - start);
      ++i_;
      size_t dstart = i_;
      while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
      t.text = s_.substr(start, i_ - start);
      t.kind = Tok::Int;
      std::string digits = s_.substr(dstart, i_ - dstart);
      int radix = radix_text.size() > 2 ? 99 : std::atoi(radix_text.c_str());
      if (radix < 2 || radix > 36) {
        error(t.line, "bad radix in integer literal " + t.text);
        return;
      }
      if (digits.empty()) {
        error(t.line, "missing digits in integer literal " + t.text);
        return;
      }
      uint64_t v = 0;
      bool big = false;
      for (unsigned char d : digits) {
        if (digit_value(d) >= radix) {
          error(t.line, "bad digit '" + std::string(1, char(d)) + "' in integer literal " + t.text);
          return;
        }
        if (!big) {
          v = v * uint64_t(radix) + uint64_t(digit_value(d));
          if (v > 0x7FFFFFFF) big = true;
        }
      }
      t.large = big;
      t.value = big ? 0 : int64_t(v);
      return;
    }
    bool real = false;
    if (i_ < s_.size() && s_[i_] == '.' && !(i_ + 1 < s_.size() && s_[i_ + 1] == '.')) {
      real = true;
      ++i_;
      while (i_ < s_.size() && std::isdigit((unsigned char)s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && std::isdigit((unsigned char)s_[j])) {
        real = true;
        i_ = j;
        while (i_ < s_.size() && std::isdigit((unsigned char)s_[i_])) ++i_;
      }
    }
    t.text = s_.substr(start, i_ - start);
    if (i_ < s_.size() && ident_char(s_[i_])) {
      size_t j = i_;
      while (j < s_.size() && ident_char(s_[j])) ++j;
      error(t.line, "malformed number " + s_.substr(start, j - start));
      i_ = j;
    }
    if (real) {
      t.kind = Tok::Real;
      double d = real_literal(t.text);
      if (std::isnan(d)) error(t.line, "real literal out of range");
      std::memcpy(&t.real_bits, &d, 8);
      return;
    }
    t.kind = Tok::Int;
    size_t nz = t.text.find_first_not_of('0');
    std::string sig = nz == std::string::npos ? "0" : t.text.substr(nz);
    if (sig.size() > 10 || (sig.size() == 10 && sig > "2147483647")) {
      t.large = true;
    } else {
      t.value = std::atoll(sig.c_str());
    }
    return;
  }

  // The value of a real literal as the run-time conversion of its text
  // gives it: beyond 309 digits of magnitude there is no number (NaN here,
  // reported by the caller); below -309, 0; a value past the largest real,
  // the largest real.
  static double real_literal(const std::string& text) {
    constexpr int64_t DIGIT_LIMIT = 309, EXPONENT_CAP = 1000000000;
    constexpr double TWO_TO_53 = 9007199254740992.0;
    double mantissa = 0;
    int64_t significant = 0, scale = 0;
    size_t i = 0;
    bool fraction = false;
    for (; i < text.size() && (std::isdigit(uint8_t(text[i])) || text[i] == '.'); ++i) {
      if (text[i] == '.') {
        fraction = true;
        continue;
      }
      if (mantissa < TWO_TO_53) {
        mantissa = mantissa * 10 + (text[i] - '0');
        if (mantissa > 0) ++significant;
        if (fraction) --scale;
      } else if (!fraction) {
        ++scale;
      }
    }
    if (i < text.size()) {  // the exponent
      ++i;
      bool negative = i < text.size() && text[i] == '-';
      if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
      int64_t e = 0;
      for (; i < text.size(); ++i) e = std::min<int64_t>(e * 10 + (text[i] - '0'), EXPONENT_CAP);
      scale += negative ? -e : e;
    }
    if (significant + scale > DIGIT_LIMIT) return std::nan("");
    if (significant + scale < -DIGIT_LIMIT) return 0.0;
    double d = std::strtod(text.c_str(), nullptr);
    return std::isinf(d) ? std::numeric_limits<double>::max() : d;
  }

  static int hex(unsigned char c) {
    if (std::isdigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void literal(Token& t, char quote) {
    t.kind = quote == '"' ? Tok::String : Tok::Cset;
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] == '\n') {
        // Where the literal was meant to end is unknown: the parser gives
        // up at it rather than report what follows.
        error(t.line, quote == '"' ? "unterminated string literal" : "unterminated cset literal");
        t.kind = Tok::Bad;
        return;
      }
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (c == '_' && line_ends_after(i_ + 1)) {
        // Continued on the next line: drop the newline and the indentation.
        i_ = s_.find('\n', i_) + 1;
        ++line_;
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
        continue;
      }
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
        i_ += 1;
        out += escape();
        continue;
      }
      out += c;
      ++i_;
    }
    t.text = std::move(out);
    return;
  }

  // Whether only a carriage return lies between `j` and the end of the line.
  bool line_ends_after(size_t j) const {
    if (j < s_.size() && s_[j] == '\r') ++j;
    return j < s_.size() && s_[j] == '\n';
  }

  // The character of the escape whose letter is at i_; advances past it.
  char escape() {
    unsigned char c = s_[i_++];
    switch (c) {
      case 'b': return 8;
      case 'd': return 127;
      case 'e': return 27;
      case 'f': return 12;
      case 'l':
      case 'n': return 10;
      case 'r': return 13;
      case 't': return 9;
      case 'v': return 11;
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && i_ < s_.size() && hex(s_[i_]) >= 0) v = v * 16 + hex(s_[i_++]), ++n;
        return n ? char(v) : 'x';
      }
      case '^':
        if (i_ < s_.size() && s_[i_] != '\n') return char(s_[i_++] & 31);
        return '^';
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0', n = 1;
          while (n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7') v = v * 8 + (s_[i_++] - '0'), ++n;
          return char(v);
        }
        return char(c);
    }
  }
};

}  // namespace

bool is_prefix_run(const std::string& op) {
  if (op.empty()) return false;
  for (char c : op)
    if (!std::strchr("!*+-./\\=?@^~|", c)) return false;
  return true;
}

bool can_end(const Token& t) {
  switch (t.kind) {
    case Tok::Ident:
    case Tok::Keyword:
    case Tok::Int:
    case Tok::Real:
    case Tok::String:
    case Tok::Cset:
      return true;
    case Tok::Op:
      return t.text == ")" || t.text == "]" || t.text == "}";
    case Tok::Reserved:
      return t.text == "break" || t.text == "fail" || t.text == "next" || t.text == "return" ||
             t.text == "suspend";
    default:
      return false;
  }
}

bool can_begin(const Token& t) {
  switch (t.kind) {
    case Tok::Ident:
    case Tok::Keyword:
    case Tok::Int:
    case Tok::Real:
    case Tok::String:
    case Tok::Cset:
      return true;
    case Tok::Op:
      return t.text == "(" || t.text == "[" || t.text == "{" || is_prefix_run(t.text);
    case Tok::Reserved: {
      static const char* const begin[] = {"not",  "break",  "case",   "create",  "every", "fail", "if",
                                          "next", "repeat", "return", "suspend", "until", "while"};
      for (const char* b : begin)
        if (t.text == b) return true;
      return false;
    }
    default:
      return false;
  }
}

std::vector<Token> lex(const std::string& file, const std::string& text, std::vector<Diagnostic>& errors) {
  return Lexer(file, text, errors).run();
}

}  // namespace tarn::source
