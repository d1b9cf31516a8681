// Concatenation of strings (||) and of lists (|||).
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "lists.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

// True when the characters of s end at the free position of the current
// string region and more than n bytes are free behind them.
bool ends_at_free_with_room(const Descriptor& s, uint32_t n) {
  const Region* r = region(string_region);
  return string_chars(s) + string_length(s) == r->free && r->end - r->free > n;
}

// True when a is where a string region begins or ends. Regions come from
// the machine heap and may lie side by side, so two strings that touch
// there belong to different regions and must not be joined into one
// qualifier: the collector moves each region's characters on its own.
bool at_region_edge(addr_t a) {
  const addr_t r = region_holding(COLLECT_STRINGS, a), q = region_holding(COLLECT_STRINGS, a - 1);
  return (r && region(r)->base == a) || (q && region(q)->end == a);
}

}  // namespace

int op_cat(int, Descriptor* args) {
  // The converted operands; a collection made to convert the right one
  // may move the left one.
  Roots<2> r;
  for (int k = 0; k < 2; ++k) {
    if (is_qualifier(args[k + 1]))
      r[k] = args[k + 1];
    else if (!arg_string(args, k + 1, &r[k]))
      return STATUS_FAIL;
  }
  const uint32_t n1 = string_length(r[0]), n2 = string_length(r[1]);
  // An empty operand leaves the other one as the result, without copying.
  if (n2 == 0 || n1 == 0) {
    args[0] = n2 == 0 ? r[0] : r[1];
    return STATUS_SUCCEED;
  }
  // Adjacent characters (two neighbouring substrings, or a converted number
  // allocated just after the left operand) need nothing at all.
  const addr_t join = string_chars(r[0]) + n1;
  if (join == string_chars(r[1]) && !at_region_edge(join)) {
    args[0] = make_string(n1 + n2, string_chars(r[0]));
    return STATUS_SUCCEED;
  }
  // The left operand is the newest string: extend it in place. The
  // reservation keeps a collection from coming between the test and the
  // copy; a collection made for it may have moved the left operand, so the
  // test is made again.
  if (ends_at_free_with_room(r[0], n2) && reserve_string(n2) && ends_at_free_with_room(r[0], n2)) {
    alloc_string(string_chars(r[1]), n2);
    args[0] = make_string(n1 + n2, string_chars(r[0]));
    return STATUS_SUCCEED;
  }
  if (!reserve_string(n1 + n2)) return raise_pending_error();
  // Both allocations lie in the reserved space, one after the other; the
  // operands are read after the reservation, which may have moved them.
  addr_t chars = alloc_string(string_chars(r[0]), n1);
  alloc_string(string_chars(r[1]), n2);
  args[0] = make_string(n1 + n2, chars);
  return STATUS_SUCCEED;
}

int op_lconcat(int, Descriptor* args) {
  for (int k = 1; k <= 2; ++k)
    if (args[k].tag != TAG_LIST) {
      run_error(108, args[k]);
      return STATUS_FAIL;
    }
  // The operands lie on the evaluation stack, where a collection finds and
  // relocates them; the first copy is held here while the second is made.
  Roots<2> copies;
  if (!list_section_copy(args[1], 1, block<ListBlock>(args[1].val)->size, &copies[0]) ||
      !list_section_copy(args[2], 1, block<ListBlock>(args[2].val)->size, &copies[1]))
    return raise_pending_error();
  // The second copy's element blocks go after the first copy's; its header
  // is dropped.
  ListBlock* a = block<ListBlock>(copies[0].val);
  const ListBlock* b = block<ListBlock>(copies[1].val);
  block<ListElemBlock>(a->last_block)->next_block = b->first_block;
  block<ListElemBlock>(b->first_block)->prev_block = a->last_block;
  a->size += b->size;
  a->last_block = b->last_block;
  args[0] = copies[0];
  return STATUS_SUCCEED;
}

}  // namespace tarn
