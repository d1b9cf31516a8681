// Subscripts x[i], sections x[i:j], element generation !x and random
// selection ?x on strings, csets, lists and records; tables and sets through
// the hashed structures, files through the line reader.
#include <cstring>
#include <utility>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "hashed.h"
#include "keywords.h"
#include "large.h"
#include "lists.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"
#include "string_routines.h"

namespace tarn {

namespace {

// The string a variable names, if its value is a string.
bool string_variable(const Descriptor& x, Descriptor* value) {
  if (!is_variable(x)) return false;
  Descriptor v = x;
  // Only the copy is dereferenced; the caller's x still names the variable, which
  // substring_variable needs afterwards.
  dereference(v);
  if (!is_qualifier(v)) return false;
  *value = v;
  return true;
}

// A substring trapped variable of x at position p (1-based) and length n;
// relative to x's own underlying variable when x is itself one, so trapped
// variables never nest. Error 307 when it cannot be allocated.
bool substring_variable(const Descriptor& x, uint32_t p, uint32_t n, Descriptor* out) {
  Descriptor under = x;
  if (x.tag == TAG_SUBSTRING_TV) {
    const SubstringTvBlock* tv = block<SubstringTvBlock>(x.val);
    // Both positions count from 1, so one is taken off the sum: position 2 of a substring that
    // starts at 4 is position 5 of the underlying variable.
    p += tv->position - 1;
    under = tv->variable;
  }
  addr_t blk = alloc_substring_tv(n, p, under);
  if (!blk) {
    run_error(307);
    return false;
  }
  *out = {TAG_SUBSTRING_TV, blk};
  return true;
}

// Variables naming field f of a record block and slot k of a list element
// block.
Descriptor field_variable(addr_t rec, uint32_t f) {
  // The tag is TAG_VAR plus the descriptor's distance from the start of the block in units of 4
  // bytes, and the value is the block itself. list_slot_variable below encodes slots the same way.
  return {TAG_VAR + uint32_t(offsetof(RecordBlock, fields) + sizeof(Descriptor) * f) / 4, rec};
}
Descriptor list_slot_variable(addr_t eb, uint32_t k) {
  return {TAG_VAR + uint32_t(offsetof(ListElemBlock, slots) + sizeof(Descriptor) * k) / 4, eb};
}

// The subscript as an integer; false with `failed` set when it is a number
// beyond 32 bits (the subscript then fails), otherwise after error 101.
bool integer_subscript(const Descriptor& i, int32_t* out, bool* failed) {
  *failed = false;
  if (to_integer(i, out)) return true;
  Descriptor big;
  if (to_truncated_integer(i, &big)) {
    *failed = true;
    return false;
  }
  run_error(101, i);
  return false;
}

}  // namespace

// The dereferenced value picks the branch, but x is kept beside it: a string held in a variable
// yields a substring variable, any other string or convertible value a plain one-character string.
// A subscript out of range fails without an error.
int op_subsc(int, Descriptor* args) {
  Descriptor x = args[1];
  Descriptor value = x;
  dereference(value);
  const Descriptor& i = args[2];
  int32_t k, p;
  bool failed;
  if (value.tag == TAG_RECORD) {
    addr_t constructor = block<RecordBlock>(value.val)->constructor;
    int32_t fields = block<ProcBlock>(constructor)->param_count;
    // Conversion to an integer is tried first, so a subscript that converts is a position, and a
    // field name is looked up only when it does not.
    if (to_integer(i, &k)) {
      // The position just past the end is valid for a section but names no field, so with three
      // fields p = 4 fails here.
      if (!to_position(k, fields, &p) || p > fields) return STATUS_FAIL;
      args[0] = field_variable(value.val, uint32_t(p - 1));
      return STATUS_SUCCEED;
    }
    ConversionBuffer buffer;
    Descriptor name;
    if (!to_string_in(i, &name, buffer)) {
      run_error(101, i);
      return STATUS_FAIL;
    }
    const ProcBlock* b = block<ProcBlock>(constructor);
    for (int32_t f = 0; f < fields; ++f) {
      const Descriptor& field = b->local_names[f];
      if (string_text(field) == string_text(name)) {
        args[0] = field_variable(value.val, uint32_t(f));
        return STATUS_SUCCEED;
      }
    }
    return STATUS_FAIL;
  }
  if (value.tag == TAG_LIST) {
    // Integer descriptors skip the conversion; other subscripts go through integer_subscript,
    // which has already raised error 101 if one was due.
    if (is_int(i))
      k = int32_t(i.val);
    else if (!integer_subscript(i, &k, &failed))
      return STATUS_FAIL;
    addr_t eb;
    addr_t slot = list_element(value.val, k, &eb);
    if (!slot) return STATUS_FAIL;
    args[0] = make_variable_into_block(eb, slot);
    return STATUS_SUCCEED;
  }
  if (value.tag == TAG_TABLE) return hashed_subscript(args);
  Descriptor s;
  bool through_variable = string_variable(x, &s);
  ConversionBuffer buffer;
  if (!through_variable && !to_string_in(value, &s, buffer)) {
    run_error(114, value);
    return STATUS_FAIL;
  }
  if (!integer_subscript(i, &k, &failed)) return STATUS_FAIL;
  int32_t length = int32_t(string_length(s));
  if (!to_position(k, length, &p) || p > length) return STATUS_FAIL;
  if (through_variable) return substring_variable(x, uint32_t(p), 1, &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
  args[0] = one_char_string(string_bytes(s)[p - 1]);
  return STATUS_SUCCEED;
}

// Both bounds become positions, are put in ascending order, and the q - p items from p on are
// taken. For "abcde" the bounds 4 and 2 give p = 2, q = 4 and the section "bc"; equal bounds give
// an empty one. A list section is a new list, while a section of a string variable is a substring
// variable.
int op_sect(int, Descriptor* args) {
  Descriptor x = args[1];
  Descriptor value = x;
  dereference(value);
  int32_t i, j;
  if (!arg_integer(args, 2, &i)) return STATUS_FAIL;
  if (!arg_integer(args, 3, &j)) return STATUS_FAIL;
  int32_t p, q;
  if (value.tag == TAG_LIST) {
    int32_t size = int32_t(block<ListBlock>(value.val)->size);
    if (!to_position(i, size, &p) || !to_position(j, size, &q)) return STATUS_FAIL;
    if (p > q) std::swap(p, q);
    Descriptor copy;
    if (!list_section_copy(value, uint32_t(p), uint32_t(q - p), &copy)) return raise_pending_error();
    args[0] = copy;
    return STATUS_SUCCEED;
  }
  Descriptor s;
  bool through_variable = string_variable(x, &s);
  if (!through_variable) {
    // The section made below points into the characters of s, so they must not lie in a conversion
    // buffer local to this function.
    if (!to_string(value, &s)) {
      run_error(110, value);
      return STATUS_FAIL;
    }
  }
  int32_t length = int32_t(string_length(s));
  if (!to_position(i, length, &p) || !to_position(j, length, &q)) return STATUS_FAIL;
  if (p > q) std::swap(p, q);
  if (through_variable)
    return substring_variable(x, uint32_t(p), uint32_t(q - p), &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
  args[0] = make_string(uint32_t(q - p), string_chars(s) + uint32_t(p) - 1);
  return STATUS_SUCCEED;
}

// Results are handed out one at a time through suspend. STATUS_FAIL coming back asks for the next
// element; any other status ends the generation and is passed up unchanged.
int op_bang(int, Descriptor* args) {
  Descriptor x = args[1];
  Descriptor value = x;
  dereference(value);
  Descriptor s;
  if (string_variable(x, &s)) {
    for (uint32_t k = 1;; ++k) {
      // The variable is read again on each round because it may be assigned while the routine is
      // suspended: a shorter string ends the generation sooner, a longer one extends it, and a
      // value that is no longer a string raises error 103.
      Descriptor now = args[1];
      dereference(now);
      if (!is_qualifier(now)) {
        run_error(103, now);
        return STATUS_FAIL;
      }
      if (k > string_length(now)) return STATUS_FAIL;
      if (!substring_variable(args[1], k, 1, &args[0])) return STATUS_FAIL;
      int status = suspend(args);
      if (status != STATUS_FAIL) return status;
    }
  }
  if (value.tag == TAG_RECORD) {
    // A collection during suspend may move the record, so its address is taken from the root for
    // each field. The field count belongs to the constructor and is read once.
    Roots<1> r;
    r[0] = value;
    int32_t fields = block<ProcBlock>(block<RecordBlock>(value.val)->constructor)->param_count;
    for (int32_t f = 0; f < fields; ++f) {
      args[0] = field_variable(r[0].val, uint32_t(f));
      int status = suspend(args);
      if (status != STATUS_FAIL) return status;
    }
    return STATUS_FAIL;
  }
  if (value.tag == TAG_LIST) {
    // Counts and links are read again after every resumption, so elements
    // added at the back while generating are reached.
    Roots<1> r;
    r.hold_block(0, block<ListBlock>(value.val)->first_block);
    while (r[0].val) {
      for (uint32_t k = 0; k < block<ListElemBlock>(r[0].val)->used_count; ++k) {
        const ListElemBlock* e = block<ListElemBlock>(r[0].val);
        // Elements wrap round inside their block: with first_index 6, slot_count 8 and k = 3 the
        // slot is 9 % 8 = 1.
        args[0] = list_slot_variable(r[0].val, (e->first_index + k) % e->slot_count);
        int status = suspend(args);
        if (status != STATUS_FAIL) return status;
      }
      r.hold_block(0, block<ListElemBlock>(r[0].val)->next_block);
    }
    return STATUS_FAIL;
  }
  if (value.tag == TAG_FILE) return generate_lines(args, value);
  if (value.tag == TAG_SET || value.tag == TAG_TABLE) return hashed_bang(args, value);
  ConversionBuffer buffer;
  if (!to_string_in(value, &s, buffer)) {
    run_error(116, value);
    return STATUS_FAIL;
  }
  // The buffer lives while this routine is suspended; a string in the
  // string region is rooted so that a collection relocates it.
  Roots<1> r;
  r[0] = s;
  for (uint32_t k = 0; k < string_length(r[0]); ++k) {
    args[0] = one_char_string(string_bytes(r[0])[k]);
    int status = suspend(args);
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

// Steps the seed held in kw_random and scales it to a fraction from 0 up to but not including 1. A
// seed that is not an integer descriptor counts as 0, which gives 453816694 as the next seed and
// about 0.2113 as the result.
double random_draw() {
  Descriptor& seed = desc_at(kw_random);
  uint32_t s = is_int(seed) ? seed.val : 0;
  // Unsigned arithmetic wraps without harm, and the mask keeps 31 bits, so the seed stored back is
  // not negative.
  s = (s * 1103515245u + 453816694u) & 0x7FFFFFFFu;
  seed = make_int(int32_t(s));
  return double(s) * 4.65661286e-10;
}

// Gives an index from 0 to n - 1; a draw of 0.2113 with n = 10 gives 2. The caller must rule out n
// = 0, for which n - 1 would wrap to the largest unsigned value.
uint32_t random_index(uint32_t n) {
  uint32_t k = uint32_t(random_draw() * double(n));
  return k < n ? k : n - 1;
}

int op_random(int, Descriptor* args) {
  Descriptor x = args[1];
  Descriptor value = x;
  dereference(value);
  Descriptor s;
  if (string_variable(x, &s)) {
    if (string_length(s) == 0) return STATUS_FAIL;
    uint32_t k = random_index(string_length(s));
    return substring_variable(x, k + 1, 1, &args[0]) ? STATUS_SUCCEED : STATUS_FAIL;
  }
  // Strings are sampled before numbers are considered, so "10" yields one of its characters and
  // not an integer up to 10.
  if (is_qualifier(value)) {
    if (string_length(value) == 0) return STATUS_FAIL;
    args[0] = make_string(1, string_chars(value) + random_index(string_length(value)));
    return STATUS_SUCCEED;
  }
  switch (value.tag) {
    case TAG_CSET: {
      ConversionBuffer buffer;
      to_string_in(value, &s, buffer);
      if (string_length(s) == 0) return STATUS_FAIL;
      args[0] = one_char_string(string_bytes(s)[random_index(string_length(s))]);
      return STATUS_SUCCEED;
    }
    case TAG_RECORD: {
      int32_t fields = block<ProcBlock>(block<RecordBlock>(value.val)->constructor)->param_count;
      if (fields <= 0) return STATUS_FAIL;
      args[0] = field_variable(value.val, random_index(uint32_t(fields)));
      return STATUS_SUCCEED;
    }
    case TAG_LIST: {
      uint32_t size = block<ListBlock>(value.val)->size;
      if (size == 0) return STATUS_FAIL;
      addr_t eb;
      uint32_t slot;
      // list_locate counts elements from 1, hence the added 1. The size was tested above, so a
      // miss means a damaged list and stops the program.
      if (!list_locate(value.val, random_index(size) + 1, &eb, &slot))
        system_error("list reference out of bounds in random");
      args[0] = list_slot_variable(eb, slot);
      return STATUS_SUCCEED;
    }
    case TAG_SET:
    case TAG_TABLE:
      return hashed_random(args, value);
    default:
      break;
  }
  Descriptor n;
  if (!to_truncated_integer(value, &n)) {
    run_error(113, value);
    return STATUS_FAIL;
  }
  if (n.tag == TAG_LARGE_INT) {
    // Drawn over the magnitude, whatever the sign.
    if (!large_random(n, &args[0])) return raise_pending_error();
    return STATUS_SUCCEED;
  }
  // A positive bound of 6 gives 1 to 6, since random_index returns 0 to 5; zero asks for a real
  // fraction instead, and a negative bound raises error 205.
  int32_t bound = int32_t(n.val);
  if (bound < 0) {
    run_error(205, value);
    return STATUS_FAIL;
  }
  if (bound > 0) {
    args[0] = make_int(int32_t(random_index(uint32_t(bound)) + 1));
    return STATUS_SUCCEED;
  }
  addr_t real = alloc_real(random_draw());
  if (!real) {
    run_error(307);
    return STATUS_FAIL;
  }
  args[0] = make_block_value(TC_REAL, real);
  return STATUS_SUCCEED;
}

}  // namespace tarn
