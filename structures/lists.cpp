// Lists: construction, growth and shrinking at both ends, locating an
// element by position, and copying a run of elements.
#include "lists.h"

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

// Slots never shrink below this when a list grows by a block.
constexpr uint32_t MIN_GROWTH_SLOTS = 8;

// The slot that follows the last element of a block, wrapping.
uint32_t slot_after(const ListElemBlock* e) {
  uint32_t s = e->first_index + e->used_count;
  return s >= e->slot_count ? s - e->slot_count : s;
}

// A new empty element block for a list that must grow at one end: half the
// list's size but at least 8 slots, retried with a quarter of the count while
// the count stays at least 8. 0 after raising the pending storage error.
addr_t growth_block(uint32_t size) {
  uint32_t count = size / 2;
  if (count < MIN_GROWTH_SLOTS) count = MIN_GROWTH_SLOTS;
  for (;;) {
    addr_t blk = alloc_list_block(count, 0, 0);
    if (blk) return blk;
    count /= 4;
    if (count < MIN_GROWTH_SLOTS) {
      run_error(0);
      return 0;
    }
  }
}

bool list_argument(const Descriptor* args) {
  if (args[1].tag == TAG_LIST) return true;
  run_error(108, args[1]);
  return false;
}

}  // namespace

bool list_with_block(uint32_t n, uint32_t slots, Descriptor* out) {
  Roots<1> roots;
  addr_t list = alloc_list(n);
  if (!list) return false;
  roots.hold_block(0, list);
  addr_t elems = alloc_list_block(slots, 0, n);
  if (!elems) return false;
  list = roots[0].val;
  ListBlock* l = block<ListBlock>(list);
  l->first_block = l->last_block = elems;
  *out = make_block_value(TC_LIST, list);
  return true;
}

bool make_list(uint32_t n, addr_t slot) {
  Descriptor list;
  if (!list_with_block(n, n ? n : 8, &list)) {
    run_error(0);
    return false;
  }
  // The values are re-read from the stack after the allocations.
  ListElemBlock* e = block<ListElemBlock>(block<ListBlock>(list.val)->first_block);
  for (uint32_t i = 0; i < n; ++i) e->slots[i] = desc_at(slot + 8 * (i + 1));
  desc_at(slot) = list;
  return true;
}

bool list_locate(addr_t list, uint32_t p, addr_t* elem_block, uint32_t* slot) {
  // j is the position of the current block's first element; empty blocks
  // are passed over by the same rule.
  uint32_t j = 1;
  for (addr_t eb = block<ListBlock>(list)->first_block; eb; eb = block<ListElemBlock>(eb)->next_block) {
    const ListElemBlock* e = block<ListElemBlock>(eb);
    if (j + e->used_count > p) {
      uint32_t s = e->first_index + (p - j);
      *elem_block = eb;
      *slot = s >= e->slot_count ? s - e->slot_count : s;
      return true;
    }
    j += e->used_count;
  }
  return false;
}

bool list_section_copy(const Descriptor& list, uint32_t i, uint32_t n, Descriptor* out) {
  Roots<2> roots;
  roots[0] = list;
  if (!list_with_block(n, n ? n : 8, &roots[1])) return false;
  if (n == 0) {
    *out = roots[1];
    return true;
  }
  ListElemBlock* to = block<ListElemBlock>(block<ListBlock>(roots[1].val)->first_block);
  addr_t eb = block<ListBlock>(roots[0].val)->first_block;
  while (block<ListElemBlock>(eb)->used_count < i) {
    i -= block<ListElemBlock>(eb)->used_count;
    eb = block<ListElemBlock>(eb)->next_block;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const ListElemBlock* from = block<ListElemBlock>(eb);
    uint32_t s = from->first_index + i - 1;
    if (s >= from->slot_count) s -= from->slot_count;
    to->slots[k] = from->slots[s];
    if (++i > from->used_count && k + 1 < n) {
      do eb = block<ListElemBlock>(eb)->next_block;
      while (block<ListElemBlock>(eb)->used_count == 0);
      i = 1;
    }
  }
  *out = roots[1];
  return true;
}

int fn_list(int, Descriptor* args) {
  int32_t n;
  if (!arg_integer(args, 1, 0, &n)) return STATUS_FAIL;
  if (n < 0) {
    run_error_int(205, n);
    return STATUS_FAIL;
  }
  Descriptor list;
  if (!list_with_block(uint32_t(n), n ? uint32_t(n) : 8, &list)) return raise_pending_error();
  ListElemBlock* e = block<ListElemBlock>(block<ListBlock>(list.val)->first_block);
  for (int32_t k = 0; k < n; ++k) e->slots[k] = args[2];
  args[0] = list;
  return STATUS_SUCCEED;
}

// push and put keep the list and the value in their argument slots, which
// the collector sees and relocates; block pointers are read again after the
// allocation of a new element block.
int fn_push(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  addr_t b = block<ListBlock>(args[1].val)->first_block;
  if (block<ListElemBlock>(b)->used_count >= block<ListElemBlock>(b)->slot_count) {
    addr_t fresh = growth_block(block<ListBlock>(args[1].val)->size);
    if (!fresh) return STATUS_FAIL;
    ListBlock* l = block<ListBlock>(args[1].val);
    block<ListElemBlock>(l->first_block)->prev_block = fresh;
    block<ListElemBlock>(fresh)->next_block = l->first_block;
    l->first_block = fresh;
  }
  ListBlock* l = block<ListBlock>(args[1].val);
  ListElemBlock* e = block<ListElemBlock>(l->first_block);
  // A fresh block fills from its last slot backwards.
  uint32_t s = e->first_index == 0 ? e->slot_count - 1 : e->first_index - 1;
  e->slots[s] = args[2];
  e->first_index = s;
  ++e->used_count;
  ++l->size;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_put(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  addr_t b = block<ListBlock>(args[1].val)->last_block;
  if (block<ListElemBlock>(b)->used_count >= block<ListElemBlock>(b)->slot_count) {
    addr_t fresh = growth_block(block<ListBlock>(args[1].val)->size);
    if (!fresh) return STATUS_FAIL;
    ListBlock* l = block<ListBlock>(args[1].val);
    block<ListElemBlock>(l->last_block)->next_block = fresh;
    block<ListElemBlock>(fresh)->prev_block = l->last_block;
    l->last_block = fresh;
  }
  ListBlock* l = block<ListBlock>(args[1].val);
  ListElemBlock* e = block<ListElemBlock>(l->last_block);
  e->slots[slot_after(e)] = args[2];
  ++e->used_count;
  ++l->size;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

// get and pop. An emptied front block stays until the next removal at that
// end; the slot a removal empties is not cleared.
int fn_get(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  ListBlock* l = block<ListBlock>(args[1].val);
  if (l->size == 0) return STATUS_FAIL;
  ListElemBlock* e = block<ListElemBlock>(l->first_block);
  if (e->used_count == 0) {
    l->first_block = e->next_block;
    e = block<ListElemBlock>(l->first_block);
    e->prev_block = 0;
  }
  args[0] = e->slots[e->first_index];
  if (++e->first_index >= e->slot_count) e->first_index = 0;
  --e->used_count;
  --l->size;
  return STATUS_SUCCEED;
}

int fn_pull(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  ListBlock* l = block<ListBlock>(args[1].val);
  if (l->size == 0) return STATUS_FAIL;
  ListElemBlock* e = block<ListElemBlock>(l->last_block);
  if (e->used_count == 0) {
    l->last_block = e->prev_block;
    e = block<ListElemBlock>(l->last_block);
    e->next_block = 0;
  }
  uint32_t s = e->first_index + e->used_count - 1;
  if (s >= e->slot_count) s -= e->slot_count;
  args[0] = e->slots[s];
  --e->used_count;
  --l->size;
  return STATUS_SUCCEED;
}

}  // namespace tarn
