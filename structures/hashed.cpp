// Sets and tables: the services other structure operations use, and the
// reading of table element trapped variables.
#include "hashed.h"

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "hashing.h"
#include "lists.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

// A variable naming the value of a table element.
constexpr uint32_t TAG_TABLE_VALUE_VAR = TAG_VAR + offsetof(TableElemBlock, value) / 4;

// The descriptor points at the start of the element and the tag carries the word offset of its
// value, so the element block can still be found from the variable.
Descriptor value_variable(addr_t element) { return {TAG_TABLE_VALUE_VAR, element}; }

// Fills the copy's chains with elements of its own, slot by slot, in the
// order of the original's chains.
bool copy_chains(Roots<4>& r, bool is_set) {
  // The copy must have the same segments as the original, since both are indexed by the same k and
  // j. Headers and slots are reached through r at each use because an allocation may move the
  // blocks.
  for (int k = 0; k < HASH_SEGMENT_COUNT && hashed_header(r[0].val)->segments[k]; ++k) {
    for (uint32_t j = 0; j < segment_slots(k); ++j) {
      r.hold_block(2, word_at(slot_address(hashed_header(r[0].val)->segments[k], j)));
      r.hold_block(3, 0);
      while (r[2].val) {
        addr_t e = is_set ? alloc_set_elem(NULL_DESC, 0) : alloc_table_elem();
        if (!e) return false;
        // Read only after the allocation, which may have moved the original element.
        addr_t from = r[2].val;
        if (is_set) {
          *block<SetElemBlock>(e) = *block<SetElemBlock>(from);
        } else {
          *block<TableElemBlock>(e) = *block<TableElemBlock>(from);
        }
        // The block assignment also copied the original's chain word; left in place, it would lead
        // from the copy into the original's chain.
        element_chain(e) = 0;
        // The first element of a slot is linked from the slot itself, later ones from the chain
        // word at offset 4 of the element copied before.
        addr_t link = r[3].val ? r[3].val + 4 : slot_address(hashed_header(r[1].val)->segments[k], j);
        word_at(link) = e;
        r.hold_block(3, e);
        r.hold_block(2, element_chain(r[2].val));
      }
    }
  }
  return true;
}

}  // namespace

Descriptor table_element_value(addr_t tv) {
  const TableElemTvBlock* b = block<TableElemTvBlock>(tv);
  if (b->kind == TC_TABLE_ELEM) return b->value;
  // An element for the key may have been inserted since the variable was made, so the table is
  // searched again before its default is used.
  if (addr_t e = hash_find(b->table, b->key, b->hash)) return block<TableElemBlock>(e)->value;
  return block<TableBlock>(b->table)->default_value;
}

int hashed_subscript(Descriptor* args) {
  Descriptor t = args[1];
  dereference(t);
  Descriptor k = args[2];
  dereference(k);
  uint32_t h = hash_value(k);
  if (addr_t e = hash_find(t.val, k, h)) {
    args[0] = value_variable(e);
    return STATUS_SUCCEED;
  }
  // Reading a missing key inserts nothing: the variable keeps the table, key and hash for a later
  // search.
  addr_t tv = alloc_table_elem_tv(t.val, k, h);
  if (!tv) return raise_pending_error();
  args[0] = {TAG_TABLE_ELEM_TV, tv};
  return STATUS_SUCCEED;
}

int hashed_bang(Descriptor* args, const Descriptor& s) {
  // The structure and the element produced last are rooted across each
  // suspension; the walk's state holds no pointers.
  Roots<2> r;
  r[0] = s;
  bool is_set = s.tag == TAG_SET;
  HashGenState state;
  for (addr_t e = hash_gen_first(r[0].val, &state); e; e = hash_gen_next(r[0].val, &state, r[1].val)) {
    r.hold_block(1, e);
    args[0] = is_set ? element_key(e) : value_variable(e);
    int status = suspend(args);
    // STATUS_FAIL from suspend asks for the next element; another status ends the walk and is
    // passed on.
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

int hashed_random(Descriptor* args, const Descriptor& s) {
  uint32_t n = hashed_header(s.val)->size;
  if (n == 0) return STATUS_FAIL;
  uint32_t k = random_index(n);
  HashWalk walk;
  addr_t e = hash_walk_next(s.val, &walk, 0);
  // With k = 2 the loop steps twice past the first element and stops at the third in walk order.
  for (; e && k > 0; --k) e = hash_walk_next(s.val, &walk, e);
  bool is_set = s.tag == TAG_SET;
  if (!e)
    system_error(is_set ? "set reference out of bounds in random"
                        : "table reference out of bounds in random");
  args[0] = is_set ? element_key(e) : value_variable(e);
  return STATUS_SUCCEED;
}

bool hashed_members(const Descriptor& s, Descriptor* keys) {
  Roots<2> r;
  r[0] = s;
  uint32_t n = hashed_header(s.val)->size;
  if (!list_with_block(n, n, &r[1])) return false;
  // No allocation from here on: the walk may hold raw pointers.
  addr_t blk = r[0].val;
  ListElemBlock* kl = block<ListElemBlock>(block<ListBlock>(r[1].val)->first_block);
  HashWalk walk;
  uint32_t i = 0;
  for (addr_t e = hash_walk_next(blk, &walk, 0); e && i < n; e = hash_walk_next(blk, &walk, e), ++i)
    kl->slots[i] = element_key(e);
  *keys = r[1];
  return true;
}

bool hashed_copy_with_room(const Descriptor& s, uint32_t extra, Descriptor* result) {
  Roots<4> r;  // the original, the copy, the element being copied, the last copied
  r[0] = s;
  bool is_set = s.tag == TAG_SET;
  const SetBlock* from = hashed_header(s.val);
  // Passing the slot count keeps the original's layout; extra only enlarges the storage
  // reservation, not the number of slots.
  addr_t blk = hash_alloc(is_set ? TC_SET : TC_TABLE, from->mask + 1, from->size + extra);
  if (!blk) return false;
  r[1] = make_block_value(is_set ? TC_SET : TC_TABLE, blk);
  if (!copy_chains(r, is_set)) return false;
  SetBlock* to = hashed_header(r[1].val);
  from = hashed_header(r[0].val);
  // copy_chains links elements without counting them, so the size must be set before the shrink
  // test reads it.
  to->size = from->size;
  if (!is_set) block<TableBlock>(r[1].val)->default_value = block<TableBlock>(r[0].val)->default_value;
  // With 10 elements in 16 slots, one segment is merged away, leaving 8 slots; 10 is not below 8,
  // so shrinking stops.
  hash_shrink_if_sparse(r[1].val);
  *result = r[1];
  return true;
}

bool hashed_copy(const Descriptor& s, Descriptor* result) { return hashed_copy_with_room(s, 0, result); }

bool SetBuilder::start(addr_t set) {
  roots_.hold_block(0, set);
  addr_t spare = alloc_set_elem(NULL_DESC, 0);
  if (!spare) return false;
  roots_.hold_block(1, spare);
  return true;
}

// The spare element exists before the lookup, so no allocation comes between finding the link and
// using it. A duplicate leaves the spare for the next call.
bool SetBuilder::add(const Descriptor& member, uint32_t hash) {
  bool found;
  addr_t link = hash_lookup(roots_[0].val, member, hash, &found);
  if (found) return true;
  SetElemBlock* spare = block<SetElemBlock>(roots_[1].val);
  spare->member = member;
  spare->hash = hash;
  hash_insert(roots_[0].val, roots_[1].val, link);
  // By now the member is reachable through the rooted set, so a collection here keeps it. On
  // failure the member stays inserted but there is no new spare.
  addr_t fresh = alloc_set_elem(NULL_DESC, 0);
  if (!fresh) return false;
  roots_.hold_block(1, fresh);
  return true;
}

Descriptor SetBuilder::finish() {
  // The spare must still be the newest block, so callers may allocate nothing between the last
  // start or add and this call.
  free_newest_block(roots_[1].val);
  roots_[1] = EMPTY_ROOT_DESC;
  return make_block_value(TC_SET, roots_[0].val);
}

}  // namespace tarn
