// The hashed storage shared by sets and tables: hash numbers, slot segments,
// lookup, insertion, removal, creation at a size, growth, shrinking, and the
// traversal that survives growth.
//
// A link is the arena address of a word that holds a pointer to an element
// block: a slot of a segment, or the chain field of the element before.
// Set and table elements keep chain, hash and member (or key) at the same
// offsets, so every service here works on both.
//
// Long structures also have a side index (hash_index.h) through which
// lookup and insertion find their place without walking a chain; these
// services keep it in step with the chains, which it never changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "descriptor.h"

namespace tarn {

// Slots of segment k (0..5): 4, 4, 8, 16, 32, 64.
inline uint32_t segment_slots(int k) { return k == 0 ? 4 : 2u << k; }
// Global number of the first slot of segment k: 0, 4, 8, 16, 32, 64.
inline uint32_t segment_first_slot(int k) { return k == 0 ? 0 : 2u << k; }

// The address of slot i of segment block seg.
inline addr_t slot_address(addr_t seg, uint32_t i) {
  return seg + uint32_t(offsetof(SegmentBlock, slots) + sizeof(addr_t) * i);
}

// Header fields common to set and table blocks.
inline SetBlock* hashed_header(addr_t blk) { return block<SetBlock>(blk); }
// Chain, hash and member/key of an element block (set or table element, or a
// table element trapped variable, whose table field sits where chain is).
inline addr_t& element_chain(addr_t e) { return word_at(e + 4); }
inline uint32_t element_hash(addr_t e) { return word_at(e + 8); }
inline Descriptor& element_key(addr_t e) { return desc_at(e + 12); }

// The 32-bit hash number of a dereferenced value.
uint32_t hash_value(const Descriptor& d);

// The address of the slot that hash number h selects.
addr_t hash_slot(addr_t blk, uint32_t h);

// Where an element with a key equivalent to `key` and hash h is (found) or
// would be inserted to keep its chain in ascending hash order (not found).
addr_t hash_lookup(addr_t blk, const Descriptor& key, uint32_t h, bool* found);

// The element with a key equivalent to `key` and hash h, or 0.
addr_t hash_find(addr_t blk, const Descriptor& key, uint32_t h);

// Links `element` in at `link` and counts it.
void hash_insert(addr_t blk, addr_t element, addr_t link);
// Unlinks the element held at `link` and uncounts it.
void hash_remove(addr_t blk, addr_t link);

// A new set (TC_SET) or table (TC_TABLE) with segments for at least `slots`
// slots ((n + 4) / 5 when 0), with block space reserved for n elements as
// well. 0 with the pending storage error.
addr_t hash_alloc(TypeCode kind, uint32_t slots, uint32_t n);

// Doubles the slots by one more segment, splitting every chain without
// rehashing. Nothing happens when six segments are in use or the segment
// cannot be allocated. Returns the block's address after any collection.
addr_t hash_grow(addr_t blk);
// Grows once when the structure holds more than five elements per slot.
addr_t hash_grow_if_crowded(addr_t blk);
// Removes segments while there are fewer elements than slots (never below
// one segment), merging their chains into the lower half. No allocation.
void hash_shrink(addr_t blk);
// Shrinks a freshly built structure when it has two segments or more and
// fewer elements than slots.
void hash_shrink_if_sparse(addr_t blk);

// The position of a walk across suspensions. Holds no block pointers: the
// walker keeps the structure and the element produced last rooted itself.
struct HashGenState {
  int16_t segment;
  int32_t slot;
  uint32_t seen_mask;
  uint32_t grow_mask[HASH_SEGMENT_COUNT];
  uint32_t grow_hash[HASH_SEGMENT_COUNT];
};

// Every element once, in slot order and ascending hash within a slot, even
// when the structure grows between steps; 0 at the end. `previous` is the
// element the last step returned (0 for none).
addr_t hash_gen_first(addr_t blk, HashGenState* state);
addr_t hash_gen_next(addr_t blk, HashGenState* state, addr_t previous);

// The walk of set operations, copying, sorting and random selection:
// segments upward, the slots of each segment from the highest index down,
// each chain in order. No state but the position; `previous` is the element
// returned last (0 at the start), read again by the caller after any
// collection.
struct HashWalk {
  int segment = 0;
  int32_t slot = 4;
};
addr_t hash_walk_next(addr_t blk, HashWalk* walk, addr_t previous);

}  // namespace tarn
