// Concatenation of strings (||) and of lists (|||).
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "operators.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

namespace {

// True when the characters of s end at the free position of the current
// string region and more than n bytes are free behind them.
bool ends_at_free_with_room(const Descriptor& s, uint32_t n) {
  const Region* r = region(string_region);
  return string_chars(s) + string_length(s) == r->free && r->end - r->free > n;
}

}  // namespace

int op_cat(int, Descriptor* args) {
  // The converted operands; a string operand is taken as it is.
  Roots<2> r;
  for (int k = 0; k < 2; ++k) {
    const Descriptor& x = args[k + 1];
    if (is_qualifier(x)) {
      r[k] = x;
    } else if (!to_string(x, &r[k])) {
      run_error(103, x);
      return STATUS_FAIL;
    }
  }
  const uint32_t n1 = string_length(r[0]), n2 = string_length(r[1]);
  // An empty operand leaves the other one as the result, without copying.
  if (n2 == 0 || n1 == 0) {
    args[0] = n2 == 0 ? r[0] : r[1];
    return STATUS_SUCCEED;
  }
  // Adjacent characters (two neighbouring substrings, or a converted number
  // allocated just after the left operand) need nothing at all.
  if (string_chars(r[0]) + n1 == string_chars(r[1])) {
    args[0] = make_string(n1 + n2, string_chars(r[0]));
    return STATUS_SUCCEED;
  }
  // The left operand is the newest string: extend it in place. The
  // reservation keeps a collection from coming between the two parts; a
  // collection made for it may have moved the left operand, so the test is
  // made again.
  if (ends_at_free_with_room(r[0], n2) && reserve_string(n2) && ends_at_free_with_room(r[0], n2)) {
    alloc_string(string_chars(r[1]), n2);
    args[0] = make_string(n1 + n2, string_chars(r[0]));
    return STATUS_SUCCEED;
  }
  if (!reserve_string(n1 + n2)) {
    run_error(0);
    return STATUS_FAIL;
  }
  // Both allocations lie in the reserved space, one after the other.
  addr_t chars = alloc_string(string_chars(r[0]), n1);
  alloc_string(string_chars(r[1]), n2);
  args[0] = make_string(n1 + n2, chars);
  return STATUS_SUCCEED;
}

namespace {

// A new list holding the elements of the list block lst, in order; 0 after
// a failed allocation (the pending storage error is set). lst is read from
// the rooted descriptor, since the allocations may move it.
addr_t copy_list(Descriptor& lst) {
  uint32_t n = block<ListBlock>(lst.val)->size;
  Roots<1> held;
  addr_t copy = alloc_list(n);
  if (!copy) return 0;
  held.hold_block(0, copy);
  addr_t elems = alloc_list_block(n ? n : 8, 0, n);
  if (!elems) return 0;
  copy = held[0].val;
  ListBlock* c = block<ListBlock>(copy);
  c->first_block = c->last_block = elems;
  Descriptor* to = block<ListElemBlock>(elems)->slots;
  for (addr_t b = block<ListBlock>(lst.val)->first_block; b; b = block<ListElemBlock>(b)->next_block) {
    const ListElemBlock* e = block<ListElemBlock>(b);
    for (uint32_t k = 0, slot = e->first_index; k < e->used_count; ++k) {
      *to++ = e->slots[slot];
      if (++slot == e->slot_count) slot = 0;
    }
  }
  return copy;
}

}  // namespace

int op_lconcat(int, Descriptor* args) {
  for (int k = 1; k <= 2; ++k)
    if (args[k].tag != TAG_LIST) {
      run_error(108, args[k]);
      return STATUS_FAIL;
    }
  // The operands lie on the evaluation stack, where a collection finds and
  // relocates them; the first copy is held here while the second is made.
  Roots<1> held;
  addr_t first = copy_list(args[1]);
  if (first) held.hold_block(0, first);
  addr_t second = first ? copy_list(args[2]) : 0;
  if (!second) {
    run_error(0);
    return STATUS_FAIL;
  }
  first = held[0].val;
  ListBlock* a = block<ListBlock>(first);
  const ListBlock* b = block<ListBlock>(second);
  block<ListElemBlock>(a->last_block)->next_block = b->first_block;
  block<ListElemBlock>(b->first_block)->prev_block = a->last_block;
  a->size += b->size;
  a->last_block = b->last_block;
  args[0] = make_block_value(TC_LIST, first);
  return STATUS_SUCCEED;
}

}  // namespace tarn
