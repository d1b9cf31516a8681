// Comparison: lex_compare, same_value, and the lexical and identity
// comparisons built on them (numeric comparison is with the arithmetic).
#include "compare.h"

#include <cstring>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "large.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

int lex_compare(const Descriptor& s1, const Descriptor& s2) {
  uint32_t n1 = string_length(s1), n2 = string_length(s2);
  int c = std::memcmp(string_bytes(s1), string_bytes(s2), n1 < n2 ? n1 : n2);
  if (c != 0) return c > 0 ? 1 : -1;
  return n1 == n2 ? 0 : n1 < n2 ? -1 : 1;
}

bool same_value(const Descriptor& x, const Descriptor& y) {
  if (same_desc(x, y)) return true;
  bool xs = is_qualifier(x), ys = is_qualifier(y);
  if (xs && ys)
    return string_length(x) == string_length(y) &&
           std::memcmp(string_bytes(x), string_bytes(y), string_length(x)) == 0;
  if (xs || ys || x.tag != y.tag) return false;
  switch (type_code(x)) {
    case TC_INTEGER:
      return x.val == y.val;
    case TC_LARGE_INT:
      return large_compare(x, y) == 0;
    case TC_REAL:
      return real_value(x.val) == real_value(y.val);
    case TC_CSET:
      return std::memcmp(block<CsetBlock>(x.val)->bits, block<CsetBlock>(y.val)->bits, 32) == 0;
    default:
      return false;
  }
}

namespace {

enum LexRelation { LEX_EQ, LEX_NE, LEX_LT, LEX_LE, LEX_GT, LEX_GE };

int lexical(Descriptor* args, LexRelation rel) {
  ConversionBuffer bx, by;
  // x is rooted: a large integer y gets its text in the string region, and
  // the collection that may need would move a string x.
  Roots<1> rx;
  Descriptor& x = rx[0];
  Descriptor y;
  if (!arg_string(args, 1, &x, bx)) return STATUS_FAIL;
  bool converted = !is_qualifier(args[2]);
  if (!arg_string(args, 2, &y, by)) return STATUS_FAIL;
  bool holds;
  if (rel == LEX_EQ || rel == LEX_NE) {
    bool equal = string_length(x) == string_length(y) && lex_compare(x, y) == 0;
    holds = rel == LEX_EQ ? equal : !equal;
  } else {
    int c = lex_compare(x, y);
    holds = rel == LEX_LT ? c == -1 : rel == LEX_LE ? c != 1 : rel == LEX_GT ? c == 1 : c != -1;
  }
  if (!holds) return STATUS_FAIL;
  // A converted y made in the buffer is copied out of it, since the buffer
  // goes with this call; a large integer's text is already in the string
  // region.
  const addr_t in_buffer = string_chars(y) - by.addr();
  if (converted && in_buffer < CONVERSION_BUFFER_SIZE) {
    addr_t chars = alloc_string(string_chars(y), string_length(y));
    if (!chars && string_length(y)) return raise_pending_error();
    y = make_string(string_length(y), chars);
  }
  args[0] = y;
  return STATUS_SUCCEED;
}

}  // namespace

int op_lexeq(int, Descriptor* args) { return lexical(args, LEX_EQ); }
int op_lexne(int, Descriptor* args) { return lexical(args, LEX_NE); }
int op_lexlt(int, Descriptor* args) { return lexical(args, LEX_LT); }
int op_lexle(int, Descriptor* args) { return lexical(args, LEX_LE); }
int op_lexgt(int, Descriptor* args) { return lexical(args, LEX_GT); }
int op_lexge(int, Descriptor* args) { return lexical(args, LEX_GE); }

int op_eqv(int, Descriptor* args) {
  if (!same_value(args[1], args[2])) return STATUS_FAIL;
  args[0] = args[2];
  return STATUS_SUCCEED;
}

int op_neqv(int, Descriptor* args) {
  if (same_value(args[1], args[2])) return STATUS_FAIL;
  args[0] = args[2];
  return STATUS_SUCCEED;
}

}  // namespace tarn
