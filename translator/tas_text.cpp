// Tables and literal forms of the textual icode assembly.
#include "tas_text.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "opcodes.h"

namespace tarn::tas {

namespace {

// The word names of the operators ("op plus"), by opcode.
constexpr std::array<const char*, OPERATOR_LIMIT> OPERATOR_WORDS = [] {
  // Value-initialised, so an opcode that opcodes.def does not list as an operator keeps a null
  // word.
  std::array<const char*, OPERATOR_LIMIT> words{};
#define OPERATOR(number, NAME, word, ...) words[number] = word;
#include "opcodes.def"
  return words;
}();

}  // namespace

int opcode_named(const std::string& name) {
  // Every instruction of every program is looked up here: by a map built once.
  static const std::unordered_map<std::string, int> by_name = [] {
    std::unordered_map<std::string, int> m;
    // Opcodes go in ascending order and emplace keeps the entry already there, so a shared name
    // stays with its lowest opcode.
    for (int op = 0; op < OPCODE_LIMIT; ++op)
      if (instr_table[op].name) m.emplace(instr_table[op].name, op);
    return m;
  }();
  // "op" alone does not settle an opcode; the operator name after it does, through operator_named.
  if (name == "op") return -1;
  auto it = by_name.find(name);
  return it == by_name.end() ? -1 : it->second;
}

int operator_symbol_count(const std::string& symbol) {
  int n = 0;
  for (int op = FIRST_OPERATOR; op < OPERATOR_LIMIT; ++op) n += symbol == operator_symbols[op];
  return n;
}

int operator_named(const std::string& name) {
  for (int op = FIRST_OPERATOR; op < OPERATOR_LIMIT; ++op)
    if (name == OPERATOR_WORDS[op]) return op;
  // Words are tried first. A count of 0 is an unknown symbol and 2 or more an ambiguous one; past
  // this test the loop below has exactly one match to find.
  if (operator_symbol_count(name) != 1) return 0;  // "-", "+", "*", ... name two operators
  for (int op = FIRST_OPERATOR; op < OPERATOR_LIMIT; ++op)
    if (name == operator_symbols[op]) return op;
  return 0;
}

const char* operator_word(int opcode) { return is_operator(opcode) ? OPERATOR_WORDS[opcode] : nullptr; }

int header_field_named(const std::string& name) {
  for (int f = 0; f < HEADER_FIELDS; ++f)
    if (name == header_field::NAMES[f]) return f;
  return -1;
}

const char* header_field_name(int field) {
  return field >= 0 && field < HEADER_FIELDS ? header_field::NAMES[field] : nullptr;
}

bool is_identifier(const std::string& s) {
  // The casts matter: the ctype functions are undefined for a negative char, which a byte of 128
  // or more can be.
  if (s.empty() || !(std::isalpha(uint8_t(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(uint8_t(c)) || c == '_')) return false;
  return true;
}

std::string name_text(const std::string& name) { return is_identifier(name) ? name : quoted(name, '"'); }

std::string quoted(const std::string& bytes, char quote) {
  std::string out(1, quote);
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // The delimiter is a parameter, so it cannot be a case label. Only the quote in use is
        // escaped: an apostrophe stays bare inside double quotes.
        if (c == uint8_t(quote)) {
          out += '\\';
          out += char(c);
        } else if (c < 32 || c >= 127) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  out += quote;
  return out;
}

std::optional<int64_t> parse_integer(const std::string& word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  int base = 10;
  // Needs a digit after the prefix; a bare "0x" is read as decimal and rejected at the 'x'.
  if (word.size() - i > 2 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing is left for an empty word or a lone sign.
  if (i == word.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < word.size(); ++i) {
    int digit;
    char c = word[i];
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(uint8_t(c)))
      digit = std::tolower(uint8_t(c)) - 'a' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // Testing after each digit keeps value at or below 2^40 before the next multiplication, so it
    // cannot wrap and the negation below fits.
    if (value > (uint64_t(1) << 40)) return std::nullopt;  // far beyond any word
  }
  return negative ? -int64_t(value) : int64_t(value);
}

std::optional<uint32_t> parse_word(const std::string& word) {
  auto v = parse_integer(word);
  // Signed and unsigned spellings share the 32 bits: -1 and 4294967295 both give 0xffffffff.
  if (!v || *v < INT32_MIN || *v > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(*v);
}

std::optional<uint64_t> parse_bits(const std::string& word) {
  // At most 18 characters means at most 16 digits, so v never loses high bits. No sign is
  // accepted.
  if (word.size() < 3 || word.size() > 18 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X'))
    return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 2; i < word.size(); ++i) {
    if (!std::isxdigit(uint8_t(word[i]))) return std::nullopt;
    v = v * 16 +
        uint64_t(std::isdigit(uint8_t(word[i])) ? word[i] - '0' : std::tolower(uint8_t(word[i])) - 'a' + 10);
  }
  return v;
}

std::optional<uint64_t> parse_real(const std::string& word) {
  // strtod would also take leading blanks and a bare "inf" or "nan"; the first character rules
  // these out.
  if (word.empty() || !(std::isdigit(uint8_t(word[0])) || word[0] == '.' || word[0] == '+' || word[0] == '-'))
    return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return std::bit_cast<uint64_t>(d);
}

std::optional<std::string> real_text(uint64_t bits) {
  double d = std::bit_cast<double>(bits);
  if (!std::isfinite(d)) return std::nullopt;
  char buf[40];
  // Tries growing precision until the text reads back; 17 digits suffice for any finite double.
  // Comparing bits rather than values keeps the sign of -0.0. For 12, one digit gives "1e+01",
  // which is 10, and two give "12", which becomes "12.0" below.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    if (std::bit_cast<uint64_t>(std::strtod(buf, nullptr)) == bits) break;
  }
  std::string s = buf;
  // A real literal must not read as a name, and is easier to tell from an
  // integer with a point or an exponent.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  if (s[0] != '-' && !std::isdigit(uint8_t(s[0]))) s = "+" + s;
  return s;
}

std::string cset_chars(const CsetBits& bits) {
  std::string s;
  // Byte c is bit c & 15 of word c >> 4: 'A' (65) is bit 1 of word 4. The result is in ascending
  // byte order.
  for (unsigned c = 0; c < 256; ++c)
    if ((bits[c >> 4] >> (c & 15)) & 1) s += char(c);
  return s;
}

CsetBits cset_of(const std::string& chars) {
  CsetBits bits{};
  // Repeated characters set the same bit again, so cset_chars of the result gives them back sorted
  // and without duplicates.
  for (unsigned char c : chars) bits[c >> 4] |= uint16_t(1u << (c & 15));
  return bits;
}

}  // namespace tarn::tas
