// Lists: construction, growth and shrinking at both ends, locating an
// element by position, and copying a run of elements.
#include "lists.h"

#include <algorithm>
#include <vector>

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

// What list_locate knows of the last few lists it searched, so that a
// position near the last one is reached from there, and any other through
// an index of the chain instead of a walk along it. Positions count from 1;
// the first block always starts at 1.
//
// A collection moves blocks and may put another list where one was, so the
// entries hold only while the collection count stays what it was when they
// were made. push, put, get and pull keep them right as they change a
// chain: only the blocks at the ends change their counts, and blocks are
// linked and unlinked only there.
struct Located {
  addr_t list = 0;
  addr_t block = 0;  // where the list was last located
  uint32_t start = 0;  // the position of that block's first element
  // Walks of more than LONG_WALK blocks; the second makes the index.
  uint32_t long_walks = 0;
  // The index: the chain's blocks front to back and, for each block after
  // the first, how many elements lie between the first block and it (the
  // first block's own count is read from it, so push and get need not touch
  // the index). Empty when not made or no longer right.
  std::vector<addr_t> blocks;
  std::vector<uint32_t> after_first;

  void reset(addr_t for_list) {
    list = for_list;
    block = 0;
    long_walks = 0;
    drop_index();
  }
  void drop_index() {
    blocks.clear();
    after_first.clear();
  }
};
constexpr uint32_t LOCATED_COUNT = 4;
constexpr uint32_t LONG_WALK = 8;
struct LocateCache {
  Located entries[LOCATED_COUNT];
  uint32_t collections = 0;
  uint32_t next = 0;  // the entry that a list not in the cache takes
};
LocateCache located;

[[gnu::noinline]] void forget_all_located() {
  for (Located& c : located.entries) c.reset(0);
  located.collections = storage_stats.collections;
}

// The entry of a list, or null when the cache has none for it. A collection
// since the entries were made empties them all.
Located* located_entry(addr_t list) {
  if (located.collections != storage_stats.collections) {
    forget_all_located();
    return nullptr;
  }
  for (Located& c : located.entries)
    if (c.list == list) return &c;
  return nullptr;
}

Located& located_entry_made(addr_t list) {
  if (Located* c = located_entry(list)) return *c;
  Located& c = located.entries[located.next];
  located.next = (located.next + 1) % LOCATED_COUNT;
  c.reset(list);
  return c;
}

void forget_located(addr_t list) {
  for (Located& c : located.entries)
    if (c.list == list) c.reset(0);
}

void make_index(Located& c, const ListBlock* l) {
  c.drop_index();
  uint32_t n = 0;
  for (addr_t eb = l->first_block; eb; eb = block<ListElemBlock>(eb)->next_block) {
    c.blocks.push_back(eb);
    c.after_first.push_back(n);
    if (eb != l->first_block) n += block<ListElemBlock>(eb)->used_count;
  }
}

// Element p of a list that is in none of its end blocks, through the index
// (after_first is ascending, with equal values for empty blocks: the last
// block whose value does not exceed the count of elements before p holds
// p).
void locate_by_index(const Located& c, const ListBlock* l, uint32_t p, addr_t* eb, uint32_t* start) {
  uint32_t first_count = block<ListElemBlock>(l->first_block)->used_count;
  uint32_t before = p - 1 - first_count;
  auto k = std::upper_bound(c.after_first.begin() + 1, c.after_first.end(), before) - 1;
  *eb = c.blocks[size_t(k - c.after_first.begin())];
  *start = 1 + first_count + *k;
}

// The slot of element p of an element block whose first element is at
// position start (start <= p < start + used count).
uint32_t slot_of(const ListElemBlock* e, uint32_t start, uint32_t p) {
  uint32_t s = e->first_index + (p - start);
  return s >= e->slot_count ? s - e->slot_count : s;
}

// The block holding element p of a list and the position of its first
// element, where p lies in neither end block: through the index, or from
// the nearest of the front, the back and the cached block along the chain
// in either direction, passing over empty blocks. False if the chain ends
// first. Kept out of line so that list_locate's quick cases pay nothing for
// its work.
[[gnu::noinline]] bool locate_between(addr_t list, uint32_t p, addr_t* found, uint32_t* found_start) {
  const ListBlock* l = block<ListBlock>(list);
  Located* c = located_entry(list);
  addr_t eb;
  uint32_t start;
  if (c && !c->blocks.empty()) {
    locate_by_index(*c, l, p, &eb, &start);
  } else {
    uint32_t back_start = l->size - block<ListElemBlock>(l->last_block)->used_count + 1;
    uint32_t from_front = p - 1;
    uint32_t from_back = back_start - p;
    uint32_t from_cache = c && c->block ? (p > c->start ? p - c->start : c->start - p) : UINT32_MAX;
    eb = l->first_block;
    start = 1;
    if (from_cache < from_front && from_cache < from_back) {
      eb = c->block;
      start = c->start;
    } else if (from_back < from_front) {
      eb = l->last_block;
      start = back_start;
    }
    const ListElemBlock* e = block<ListElemBlock>(eb);
    uint32_t steps = 0;
    for (; p < start; ++steps) {
      if (!(eb = e->prev_block)) return false;
      e = block<ListElemBlock>(eb);
      start -= e->used_count;
    }
    for (; p - start >= e->used_count; ++steps) {
      start += e->used_count;
      if (!(eb = e->next_block)) return false;
      e = block<ListElemBlock>(eb);
    }
    c = &located_entry_made(list);
    if (steps > LONG_WALK && ++c->long_walks >= 2) make_index(*c, l);
  }
  c->block = eb;
  c->start = start;
  *found = eb;
  *found_start = start;
  return true;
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
  // Only a collection frees a list's place, but the unit tests' reset of
  // storage does too: what the cache knew of the list once there is void.
  forget_located(list);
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
  const ListBlock* l = block<ListBlock>(list);
  if (p == 0 || p > l->size) return false;
  Located* c = located_entry(list);
  addr_t eb;
  uint32_t start;
  if (c && c->block && p >= c->start && p - c->start < block<ListElemBlock>(c->block)->used_count) {
    eb = c->block;
    start = c->start;
  } else if (p <= block<ListElemBlock>(l->first_block)->used_count) {
    eb = l->first_block;
    start = 1;
  } else if (p >= l->size - block<ListElemBlock>(l->last_block)->used_count + 1) {
    eb = l->last_block;
    start = l->size - block<ListElemBlock>(eb)->used_count + 1;
  } else if (!locate_between(list, p, &eb, &start)) {
    return false;
  }
  *elem_block = eb;
  *slot = slot_of(block<ListElemBlock>(eb), start, p);
  return true;
}

addr_t list_element(addr_t list, int32_t k, addr_t* elem_block) {
  int64_t p = k > 0 ? k : int64_t(block<ListBlock>(list)->size) + 1 + k;
  uint32_t slot;
  if (p <= 0 || p > UINT32_MAX || !list_locate(list, uint32_t(p), elem_block, &slot)) return 0;
  return *elem_block + uint32_t(offsetof(ListElemBlock, slots) + sizeof(Descriptor) * slot);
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
  addr_t eb;
  uint32_t s;
  if (!list_locate(roots[0].val, i, &eb, &s)) system_error("list section out of bounds");
  // left: the elements of the current block from slot s on.
  const ListElemBlock* from = block<ListElemBlock>(eb);
  uint32_t left = from->used_count - (s >= from->first_index ? s - from->first_index
                                                             : s + from->slot_count - from->first_index);
  for (uint32_t k = 0; k < n; ++k) {
    if (left == 0) {
      do from = block<ListElemBlock>(from->next_block);
      while (from->used_count == 0);
      s = from->first_index;
      left = from->used_count;
    }
    to->slots[k] = from->slots[s];
    if (++s == from->slot_count) s = 0;
    --left;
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

// A fresh element block linked at the front or the back of the list in
// args[1], which is full at that end. The list and the value stay in their
// argument slots, which the collector sees and relocates; block pointers are
// read again after the allocation. Kept out of line so that push and put
// pay for its work only when they grow the list.
[[gnu::noinline]] bool grow_at_front(Descriptor* args) {
  addr_t fresh = growth_block(block<ListBlock>(args[1].val)->size);
  if (!fresh) return false;
  ListBlock* l = block<ListBlock>(args[1].val);
  if (Located* c = located_entry(args[1].val)) c->drop_index();
  block<ListElemBlock>(l->first_block)->prev_block = fresh;
  block<ListElemBlock>(fresh)->next_block = l->first_block;
  l->first_block = fresh;
  return true;
}

[[gnu::noinline]] bool grow_at_back(Descriptor* args) {
  addr_t fresh = growth_block(block<ListBlock>(args[1].val)->size);
  if (!fresh) return false;
  ListBlock* l = block<ListBlock>(args[1].val);
  block<ListElemBlock>(l->last_block)->next_block = fresh;
  block<ListElemBlock>(fresh)->prev_block = l->last_block;
  if (Located* c = located_entry(args[1].val); c && !c->blocks.empty()) {
    c->blocks.push_back(fresh);
    c->after_first.push_back(l->size - block<ListElemBlock>(l->first_block)->used_count);
  }
  l->last_block = fresh;
  return true;
}

int fn_push(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  const ListElemBlock* front = block<ListElemBlock>(block<ListBlock>(args[1].val)->first_block);
  if (front->used_count >= front->slot_count && !grow_at_front(args)) return STATUS_FAIL;
  ListBlock* l = block<ListBlock>(args[1].val);
  ListElemBlock* e = block<ListElemBlock>(l->first_block);
  // A fresh block fills from its last slot backwards.
  uint32_t s = e->first_index == 0 ? e->slot_count - 1 : e->first_index - 1;
  e->slots[s] = args[2];
  e->first_index = s;
  ++e->used_count;
  ++l->size;
  // Every block after the first now starts one position later.
  Located* c = located_entry(args[1].val);
  if (c && c->block != l->first_block) ++c->start;
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_put(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  const ListElemBlock* back = block<ListElemBlock>(block<ListBlock>(args[1].val)->last_block);
  if (back->used_count >= back->slot_count && !grow_at_back(args)) return STATUS_FAIL;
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
  addr_t unlinked = 0;
  ListElemBlock* e = block<ListElemBlock>(l->first_block);
  if (e->used_count == 0) {
    unlinked = l->first_block;
    l->first_block = e->next_block;
    e = block<ListElemBlock>(l->first_block);
    e->prev_block = 0;
  }
  args[0] = e->slots[e->first_index];
  if (++e->first_index >= e->slot_count) e->first_index = 0;
  --e->used_count;
  --l->size;
  // Every block after the first now starts one position earlier; with one
  // block fewer the index is wrong.
  if (Located* c = located_entry(args[1].val)) {
    if (c->block == unlinked) {
      c->block = l->first_block;
      c->start = 1;
    } else if (c->block != l->first_block) {
      --c->start;
    }
    if (unlinked) c->drop_index();
  }
  return STATUS_SUCCEED;
}

int fn_pull(int, Descriptor* args) {
  if (!list_argument(args)) return STATUS_FAIL;
  ListBlock* l = block<ListBlock>(args[1].val);
  if (l->size == 0) return STATUS_FAIL;
  ListElemBlock* e = block<ListElemBlock>(l->last_block);
  if (e->used_count == 0) {
    // No block starts elsewhere, but this one leaves the chain.
    if (Located* c = located_entry(args[1].val)) {
      if (c->block == l->last_block) {
        c->block = l->first_block;
        c->start = 1;
      }
      if (!c->blocks.empty()) {
        c->blocks.pop_back();
        c->after_first.pop_back();
      }
    }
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
