// Hashed storage for sets and tables: hash numbers, slots and chains,
// creation at a size, growth and shrinking one segment at a time, and the
// traversals.
#include "hashing.h"

#include "compare.h"
#include "hash_index.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

namespace {

// Bit length of g div 4 for the 32 groups of four global slots: the segment
// that holds global slot g.
constexpr uint8_t SEGMENT_OF_GROUP[32] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                          5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

constexpr uint32_t CHAIN_LIMIT = 5;  // elements per slot before growth
constexpr uint32_t STRING_HASH_BYTES = 10;
constexpr uint32_t CSET_HASH_MODULUS = 1048583;
constexpr double REAL_HASH_FACTOR = 1129.2758620689656;  // 32749 / 29

addr_t segment_at(addr_t blk, int k) { return hashed_header(blk)->segments[k]; }

int segments_in_use(addr_t blk) {
  int k = 0;
  while (k < HASH_SEGMENT_COUNT && segment_at(blk, k)) ++k;
  return k;
}

uint32_t string_hash(const Descriptor& s) {
  uint32_t n = string_length(s);
  const unsigned char* c = string_bytes(s);
  uint32_t h = 0;
  for (uint32_t i = 0; i < n && i < STRING_HASH_BYTES; ++i) h = (h + c[i]) * 37;
  return h + n;
}

uint32_t serial_hash(addr_t blk) {
  // Shifted with sign fill.
  return uint32_t(int32_t(word_at(blk + 8) * 13255u) >> 10);
}

uint32_t large_hash(addr_t blk) {
  const LargeIntBlock* b = block<LargeIntBlock>(blk);
  uint32_t upper = (b->lsd_index - b->msd_index) & 0xFFFF;
  uint32_t lower = ((uint32_t(b->digits[b->msd_index]) << 8) & 0xFFFF) ^ b->digits[b->lsd_index];
  return (upper << 16) | lower;
}

uint32_t real_hash(double r) {
  double p = r * REAL_HASH_FACTOR;
  // Outside the 64-bit range (and NaN) the hash is 0.
  if (!(p >= -9223372036854775808.0 && p < 9223372036854775808.0)) return 0;
  return uint32_t(uint64_t(int64_t(p)));
}

uint32_t cset_hash(addr_t blk) {
  const CsetBlock* c = block<CsetBlock>(blk);
  uint32_t h = 0;
  for (int k = 15; k >= 0; --k) h = (h + c->bits[k]) * 37;
  return h % CSET_HASH_MODULUS;
}

// Moves every element of the chain at `from` whose hash has `bit` set to the
// end of the chain at `to`, keeping the order of both.
void split_chain(addr_t from, addr_t to, uint32_t bit) {
  addr_t tail = to;
  while (word_at(tail)) tail = word_at(tail) + 4;
  addr_t link = from;
  while (addr_t e = word_at(link)) {
    if (element_hash(e) & bit) {
      word_at(link) = element_chain(e);
      element_chain(e) = 0;
      word_at(tail) = e;
      tail = e + 4;
    } else {
      link = e + 4;
    }
  }
}

// Merges the chain at `from` into the chain at `into`, both in ascending
// hash order; on equal hashes the element from `from` goes first.
void merge_chain(addr_t from, addr_t into) {
  addr_t a = word_at(from), b = word_at(into);
  addr_t link = into;
  while (a || b) {
    addr_t take;
    if (a && (!b || element_hash(a) <= element_hash(b))) {
      take = a;
      a = element_chain(a);
    } else {
      take = b;
      b = element_chain(b);
    }
    word_at(link) = take;
    link = take + 4;
  }
  word_at(link) = 0;
  word_at(from) = 0;
}

// hash_lookup for a structure without an index: along the chain.
addr_t chain_lookup(addr_t blk, const Descriptor& key, uint32_t h, bool* found) {
  addr_t link = hash_slot(blk, h);
  while (addr_t e = word_at(link)) {
    uint32_t eh = element_hash(e);
    if (eh > h) break;
    if (eh == h && same_value(element_key(e), key)) {
      *found = true;
      return link;
    }
    link = e + 4;
  }
  *found = false;
  return link;
}

}  // namespace

uint32_t hash_value(const Descriptor& d) {
  if (is_qualifier(d)) return string_hash(d);
  switch (d.tag) {
    case TAG_INTEGER:
      return (d.val * 13255u) >> 10;
    case TAG_LARGE_INT:
      return large_hash(d.val);
    case TAG_REAL:
      return real_hash(real_value(d.val));
    case TAG_CSET:
      return cset_hash(d.val);
    case TAG_PROC:
      return string_hash(block<ProcBlock>(d.val)->name);
    case TAG_RECORD:
    case TAG_LIST:
    case TAG_SET:
    case TAG_TABLE:
      return serial_hash(d.val);
    default:
      return type_code(d);
  }
}

addr_t hash_slot(addr_t blk, uint32_t h) {
  uint32_t g = h & hashed_header(blk)->mask;
  int k = SEGMENT_OF_GROUP[(g >> 2) & 31];
  return slot_address(segment_at(blk, k), h & (segment_slots(k) - 1));
}

addr_t hash_lookup(addr_t blk, const Descriptor& key, uint32_t h, bool* found) {
  if (HashIndex* index = hash_index_of(blk, true)) {
    addr_t link;
    *found = hash_index_find(index, blk, key, h, &link) != 0;
    return link;
  }
  return chain_lookup(blk, key, h, found);
}

addr_t hash_find(addr_t blk, const Descriptor& key, uint32_t h) {
  if (HashIndex* index = hash_index_of(blk, true)) return hash_index_find(index, blk, key, h, nullptr);
  bool found;
  addr_t link = chain_lookup(blk, key, h, &found);
  return found ? word_at(link) : 0;
}

void hash_insert(addr_t blk, addr_t element, addr_t link) {
  if (HashIndex* index = hash_index_of(blk, false)) hash_index_insert(index, blk, element, link);
  element_chain(element) = word_at(link);
  word_at(link) = element;
  ++hashed_header(blk)->size;
}

void hash_remove(addr_t blk, addr_t link) {
  if (HashIndex* index = hash_index_of(blk, false)) hash_index_remove(index, blk, link);
  word_at(link) = element_chain(word_at(link));
  --hashed_header(blk)->size;
}

addr_t hash_alloc(TypeCode kind, uint32_t slots, uint32_t n) {
  if (slots == 0) slots = uint32_t((uint64_t(n) + 4) / 5);
  int k = 0;
  while (k < HASH_SEGMENT_COUNT - 1 && segment_first_slot(k) + segment_slots(k) < slots) ++k;
  uint32_t header = kind == TC_SET ? sizeof(SetBlock) : sizeof(TableBlock);
  uint32_t element = kind == TC_SET ? sizeof(SetElemBlock) : sizeof(TableElemBlock);
  uint64_t total = header;
  for (int i = 0; i <= k; ++i) total += segment_block_size(segment_slots(i));
  // Room for the n elements too, when they fit in one region with the
  // structure; a larger structure reserves only its own blocks, and its
  // element blocks are allocated one at a time, each free to collect.
  if (total + uint64_t(element) * n <= MAX_REGION_SIZE) total += uint64_t(element) * n;
  if (!reserve_block(uint32_t(total))) return 0;
  addr_t blk = alloc_set_or_table(kind);
  if (!blk) return 0;
  Roots<1> roots;
  roots.hold_block(0, blk);
  for (int i = k; i >= 0; --i) {
    addr_t seg = alloc_segment(segment_slots(i));
    if (!seg) return 0;
    hashed_header(roots[0].val)->segments[i] = seg;
  }
  blk = roots[0].val;
  hashed_header(blk)->mask = 4 * (1u << k) - 1;
  return blk;
}

addr_t hash_grow(addr_t blk) {
  int k = segments_in_use(blk);
  if (k >= HASH_SEGMENT_COUNT) return blk;
  Roots<1> roots;
  roots.hold_block(0, blk);
  addr_t seg = alloc_segment(hashed_header(blk)->mask + 1);
  blk = roots[0].val;
  if (!seg) return blk;  // stays as it is, only more crowded
  hash_index_drop(blk);
  SetBlock* s = hashed_header(blk);
  uint32_t bit = s->mask + 1;
  for (int i = 0; i < k; ++i) {
    addr_t old = s->segments[i];
    for (uint32_t j = 0; j < segment_slots(i); ++j) {
      uint32_t global = segment_first_slot(i) + j;
      split_chain(slot_address(old, j), slot_address(seg, global), bit);
    }
  }
  s->segments[k] = seg;
  s->mask = 2 * s->mask + 1;
  return blk;
}

addr_t hash_grow_if_crowded(addr_t blk) {
  const SetBlock* s = hashed_header(blk);
  if (s->size > CHAIN_LIMIT * (uint64_t(s->mask) + 1) && !s->segments[HASH_SEGMENT_COUNT - 1])
    return hash_grow(blk);
  return blk;
}

void hash_shrink(addr_t blk) {
  hash_index_drop(blk);
  SetBlock* s = hashed_header(blk);
  while (s->segments[1] && s->size < s->mask + 1) {
    int k = segments_in_use(blk) - 1;
    addr_t seg = s->segments[k];
    s->segments[k] = 0;
    s->mask >>= 1;
    for (uint32_t j = 0; j < segment_slots(k); ++j)
      merge_chain(slot_address(seg, j), hash_slot(blk, j));
  }
}

void hash_shrink_if_sparse(addr_t blk) {
  const SetBlock* s = hashed_header(blk);
  if (s->segments[1] && s->size < s->mask + 1) hash_shrink(blk);
}

addr_t hash_gen_first(addr_t blk, HashGenState* state) {
  state->segment = 0;
  state->slot = -1;
  state->seen_mask = hashed_header(blk)->mask;
  for (int i = 0; i < HASH_SEGMENT_COUNT; ++i) state->grow_mask[i] = state->grow_hash[i] = 0;
  return hash_gen_next(blk, state, 0);
}

addr_t hash_gen_next(addr_t blk, HashGenState* state, addr_t p) {
  const SetBlock* s = hashed_header(blk);
  addr_t candidate = 0;
  uint32_t ph = p ? element_hash(p) : 0;
  addr_t after = p ? element_chain(p) : 0;
  if (s->mask == state->seen_mask || (after && element_hash(after) == ph)) {
    candidate = after;
  } else {
    // Grown since the last step: note, for each segment added meanwhile,
    // where the walk stood, then find the place again in the current slot.
    for (int i = 1; i < HASH_SEGMENT_COUNT; ++i) {
      if (segment_first_slot(i) > state->seen_mask) {
        state->grow_mask[i] = state->seen_mask;
        state->grow_hash[i] = ph;
      }
    }
    state->seen_mask = s->mask;
    if (state->slot >= 0) {
      candidate = word_at(slot_address(segment_at(blk, state->segment), uint32_t(state->slot)));
      while (candidate && element_hash(candidate) <= ph) candidate = element_chain(candidate);
    }
  }
  while (!candidate) {
    if (++state->slot >= int32_t(segment_slots(state->segment))) {
      ++state->segment;
      state->slot = 0;
      if (state->segment >= HASH_SEGMENT_COUNT || !segment_at(blk, state->segment)) return 0;
    }
    uint32_t slot = uint32_t(state->slot);
    candidate = word_at(slot_address(segment_at(blk, state->segment), slot));
    // Elements of a segment added during the walk may have been produced
    // already from the slot they were split from.
    for (int l = state->segment; l >= 1 && state->grow_mask[l] != 0 && candidate; --l) {
      uint32_t a = slot & state->grow_mask[l];
      uint32_t b = state->grow_hash[l] & state->grow_mask[l];
      if (a < b) {
        candidate = 0;
      } else if (a == b) {
        while (candidate && element_hash(candidate) <= state->grow_hash[l])
          candidate = element_chain(candidate);
      }
    }
  }
  return candidate;
}

addr_t hash_walk_next(addr_t blk, HashWalk* walk, addr_t previous) {
  if (previous && element_chain(previous)) return element_chain(previous);
  for (;;) {
    if (--walk->slot < 0) {
      if (++walk->segment >= HASH_SEGMENT_COUNT || !segment_at(blk, walk->segment)) return 0;
      walk->slot = int32_t(segment_slots(walk->segment)) - 1;
    }
    addr_t head = word_at(slot_address(segment_at(blk, walk->segment), uint32_t(walk->slot)));
    if (head) return head;
  }
}

}  // namespace tarn
