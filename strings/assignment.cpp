// Reading and assigning through variables, and the operators built on
// assignment: :=, <-, :=:, <->, and the value tests \x, /x and .x.
#include "assignment.h"

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "hashed.h"
#include "hashing.h"
#include "keywords.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

// Replaces d with the value it stands for. A substring is cut from the current value of its
// underlying variable, which is itself dereferenced first.
void deref_trapped(Descriptor& d) {
  if (type_code(d) == TC_SUBSTRING_TV) {
    SubstringTvBlock* tv = block<SubstringTvBlock>(d.val);
    Descriptor s = tv->variable;
    dereference(s);
    if (!is_qualifier(s)) run_error_fatal(103, s);
    // Positions count from 1, so position 3 with length 2 needs at least 4 characters. The 64-bit
    // sum cannot wrap.
    if (uint64_t(tv->position) + tv->length - 1 > string_length(s)) run_error_fatal(205);
    d = make_string(tv->length, string_chars(s) + tv->position - 1);
    return;
  }
  d = table_element_value(d.val);
}

void assign_table_element(const Descriptor& x, const Descriptor& v) {
  addr_t tv = x.val;
  TableElemTvBlock* b = block<TableElemTvBlock>(tv);
  // An earlier assignment has already turned this block into the element, so storing the value is
  // enough.
  if (b->kind == TC_TABLE_ELEM) {
    b->value = v;
    return;
  }
  // A key inserted by other means since the trapped variable was made gets
  // the value; otherwise the trapped variable becomes the element.
  addr_t table = b->table;
  bool found;
  addr_t link = hash_lookup(table, b->key, b->hash, &found);
  if (found) {
    block<TableElemBlock>(word_at(link))->value = v;
    return;
  }
  // The block changes kind in place, with no new allocation. The link found by the lookup must be
  // used before the table grows.
  b->kind = TC_TABLE_ELEM;
  b->value = v;
  hash_insert(table, tv, link);
  hash_grow_if_crowded(table);
}

// Rebuilds the whole string around the replaced part and stores it in the underlying variable.
// Conversion, range and allocation failures are left pending for assign to raise.
bool assign_substring(const Descriptor& x, const Descriptor& v) {
  Roots<3> r;
  r[0] = x;
  ConversionBuffer buffer;
  Descriptor vs;
  if (!to_string_in(v, &vs, buffer)) {
    set_pending_error(103, v);
    return false;
  }
  r[1] = vs;
  Descriptor s = block<SubstringTvBlock>(x.val)->variable;
  dereference(s);
  if (!is_qualifier(s)) {
    set_pending_error(103, s);
    return false;
  }
  r[2] = s;
  // Zero-based bounds of the replaced part. In "abcdef", position 3 and length 2 give start 2 and
  // end 4; assigning "xyz" makes n = 2 + 3 + 2 = 7.
  uint32_t start = block<SubstringTvBlock>(x.val)->position - 1;
  uint32_t end = start + block<SubstringTvBlock>(x.val)->length;
  if (end > string_length(s)) {
    set_pending_error(205);
    return false;
  }
  uint32_t n = start + string_length(vs) + (string_length(s) - end);
  // A collection made here may move the strings, so their characters are read through r from now
  // on.
  if (!reserve_string(n)) return false;
  // The three pieces lie contiguously after the reservation.
  addr_t first = alloc_string(string_chars(r[2]), start);
  // A zero address means failure only if there was something to copy.
  if (!alloc_string(string_chars(r[1]), string_length(r[1])) && string_length(r[1])) return false;
  if (!alloc_string(string_chars(r[2]) + end, string_length(r[2]) - end) && string_length(r[2]) > end)
    return false;
  Descriptor rebuilt = make_string(n, n ? first : 0);
  const Descriptor& var = block<SubstringTvBlock>(r[0].val)->variable;
  // &subject is stored directly because assign would reset &pos to 1. Here &pos survives unless it
  // lies beyond the new end: with n = 7, 8 stays and 9 becomes 1.
  if (var.tag == TAG_TRAPPED + TC_KEYWORD_SUBJECT) {
    desc_at(var.val) = rebuilt;
    uint32_t& pos = desc_at(kw_pos).val;
    if (pos > n + 1) pos = 1;
  } else if (!is_trapped(var)) {
    desc_at(variable_target(var)) = rebuilt;
  } else if (!assign(var, rebuilt)) {
    return false;
  }
  // The trapped variable now covers the new text, so a later read or assignment through it uses
  // the new length.
  block<SubstringTvBlock>(r[0].val)->length = string_length(r[1]);
  return true;
}

// Stores v through x, converting it as the kind of trapped variable demands. A false result makes
// the calling operator fail.
bool assign(const Descriptor& x, const Descriptor& v) {
  if (!is_trapped(x)) {
    desc_at(variable_target(x)) = v;
    return true;
  }
  switch (type_code(x)) {
    case TC_SUBSTRING_TV:
      if (assign_substring(x, v)) return true;
      // Raises the error that assign_substring left pending.
      run_error(0);
      return false;
    case TC_TABLE_ELEM_TV:
      assign_table_element(x, v);
      return true;
    case TC_KEYWORD_INT: {
      Descriptor n;
      if (!to_truncated_integer(v, &n)) {
        run_error(101, v);
        return false;
      }
      desc_at(x.val) = n;
      return true;
    }
    case TC_KEYWORD_POS: {
      int32_t i, p;
      if (!to_integer(v, &i)) {
        run_error(101, v);
        return false;
      }
      // A position outside the subject makes the assignment fail without an error.
      if (!to_position(i, int32_t(string_length(desc_at(kw_subject))), &p)) return false;
      desc_at(kw_pos) = make_int(p);
      return true;
    }
    case TC_KEYWORD_SUBJECT:
    case TC_KEYWORD_STRING: {
      Descriptor s;
      if (!to_string(v, &s)) {
        run_error(103, v);
        return false;
      }
      desc_at(x.val) = s;
      if (type_code(x) == TC_KEYWORD_SUBJECT) desc_at(kw_pos) = make_int(1);
      return true;
    }
    case TC_KEYWORD_WINDOW:
      return true;
    default:
      desc_at(x.val) = v;
      return true;
  }
}

namespace {

bool require_variable(const Descriptor& x) {
  if (is_variable(x)) return true;
  run_error(111, x);
  return false;
}

// The position adjustment of an exchange of two substrings of one variable.
struct Shift {
  // Amounts added to the positions of the first and second operand; at most one is nonzero.
  int32_t dx = 0, dy = 0;
};

// Exchanging parts of different lengths moves whichever lies further right. With x at 1, length 2,
// and y at 5, length 3, dy is 1 and y ends up at 6.
Shift exchange_shift(const Descriptor& x, const Descriptor& y) {
  Shift s;
  if (x.tag != TAG_SUBSTRING_TV || y.tag != TAG_SUBSTRING_TV) return s;
  const SubstringTvBlock* bx = block<SubstringTvBlock>(x.val);
  const SubstringTvBlock* by = block<SubstringTvBlock>(y.val);
  // Flag bits left out when deciding whether both substrings belong to the same variable.
  constexpr uint32_t ignored = TAG_NOT_STRING | TAG_VARIABLE | TAG_POINTER;
  if ((bx->variable.tag & ~ignored) != (by->variable.tag & ~ignored) ||
      bx->variable.val != by->variable.val || bx->position == by->position)
    return s;
  if (bx->position > by->position)
    s.dx = int32_t(bx->length) - int32_t(by->length);
  else
    s.dy = int32_t(by->length) - int32_t(bx->length);
  return s;
}

void shift_position(const Descriptor& tv, int32_t by) {
  // The zero test also protects operands that are not substrings, whose shift is zero. A negative
  // shift works by unsigned wraparound.
  if (by) block<SubstringTvBlock>(tv.val)->position += uint32_t(by);
}

}  // namespace

int op_assign(int, Descriptor* args) {
  if (!require_variable(args[1]) || !assign(args[1], args[2])) return STATUS_FAIL;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

// Assigns, suspends with the variable as result, and puts the old value back when resumed.
int op_rasgn(int, Descriptor* args) {
  Roots<1> old;
  old[0] = args[1];
  dereference(old[0]);
  if (!require_variable(args[1]) || !assign(args[1], args[2])) return STATUS_FAIL;
  args[0] = args[1];
  int status = suspend(args);
  if (status != STATUS_FAIL) return status;
  assign(args[1], old[0]);
  return STATUS_FAIL;
}

namespace {

// Steps shared by :=: and <->: the exchange itself, leaving the old values
// in r and the position shift in s.
bool exchange(Descriptor* args, Roots<2>& r, Shift& s) {
  r[0] = args[1];
  dereference(r[0]);
  r[1] = args[2];
  dereference(r[1]);
  if (!require_variable(args[1]) || !require_variable(args[2])) return false;
  // Computed before either assignment, since assigning changes the lengths it is based on.
  s = exchange_shift(args[1], args[2]);
  if (!assign(args[1], r[1])) return false;
  // The first assignment may have moved the second part, so its position is corrected before it is
  // written.
  shift_position(args[2], s.dy);
  if (!assign(args[2], r[0])) return false;
  shift_position(args[1], s.dx);
  return true;
}

}  // namespace

int op_swap(int, Descriptor* args) {
  Roots<2> r;
  Shift s;
  if (!exchange(args, r, s)) return STATUS_FAIL;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int op_rswap(int, Descriptor* args) {
  Roots<2> r;
  Shift s;
  if (!exchange(args, r, s)) return STATUS_FAIL;
  args[0] = args[1];
  int status = suspend(args);
  if (status != STATUS_FAIL) return status;
  // Undoes the exchange in the same order, with the shifts negated. In the example above,
  // restoring x to length 2 brings y back from 6 to 5.
  assign(args[1], r[0]);
  shift_position(args[2], -s.dy);
  assign(args[2], r[1]);
  shift_position(args[1], -s.dx);
  return STATUS_FAIL;
}

int op_nonnull(int, Descriptor* args) {
  Roots<1> v;
  // Only a copy is dereferenced, so the result is still the variable and can be assigned to.
  v[0] = args[1];
  dereference(v[0]);
  if (same_desc(v[0], NULL_DESC)) return STATUS_FAIL;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int op_null(int, Descriptor* args) {
  Roots<1> v;
  v[0] = args[1];
  dereference(v[0]);
  if (!same_desc(v[0], NULL_DESC)) return STATUS_FAIL;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int op_value(int, Descriptor* args) {
  args[0] = args[1];
  return STATUS_SUCCEED;
}

}  // namespace tarn
