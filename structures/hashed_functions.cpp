// The functions on sets and tables: set, table, insert, delete, member and
// key.
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "hashed.h"
#include "hashing.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

bool hashed_argument(const Descriptor& x) {
  if (x.tag == TAG_SET || x.tag == TAG_TABLE) return true;
  run_error(122, x);
  return false;
}

}  // namespace

// set(L): the distinct values of L, sized so that they need no growth.
int fn_set(int, Descriptor* args) {
  if (is_null(args[1])) {
    addr_t blk = hash_alloc(TC_SET, 0, 0);
    if (!blk) return raise_pending_error();
    args[0] = make_block_value(TC_SET, blk);
    return STATUS_SUCCEED;
  }
  if (args[1].tag != TAG_LIST) {
    run_error(108, args[1]);
    return STATUS_FAIL;
  }
  // The list stays in args[1], which the collector relocates; the element
  // block being read is rooted.
  Roots<1> r;
  SetBuilder builder;
  addr_t blk = hash_alloc(TC_SET, 0, block<ListBlock>(args[1].val)->size);
  if (!blk || !builder.start(blk)) return raise_pending_error();
  r.hold_block(0, block<ListBlock>(args[1].val)->first_block);
  while (r[0].val) {
    for (uint32_t k = 0; k < block<ListElemBlock>(r[0].val)->used_count; ++k) {
      const ListElemBlock* e = block<ListElemBlock>(r[0].val);
      Descriptor member = e->slots[(e->first_index + k) % e->slot_count];
      if (!builder.add(member, hash_value(member))) return raise_pending_error();
    }
    r.hold_block(0, block<ListElemBlock>(r[0].val)->next_block);
  }
  args[0] = builder.finish();
  return STATUS_SUCCEED;
}

int fn_table(int, Descriptor* args) {
  addr_t blk = hash_alloc(TC_TABLE, 0, 0);
  if (!blk) return raise_pending_error();
  // args[1] is re-read after the allocation.
  block<TableBlock>(blk)->default_value = args[1];
  args[0] = make_block_value(TC_TABLE, blk);
  return STATUS_SUCCEED;
}

// insert(S, x) or insert(T, k, v). The element is allocated before the
// lookup, whose result could not be held across a collection; a member or
// key already present gives it back at once.
int fn_insert(int, Descriptor* args) {
  if (!hashed_argument(args[1])) return STATUS_FAIL;
  bool is_set = args[1].tag == TAG_SET;
  uint32_t h = hash_value(args[2]);
  addr_t e = is_set ? alloc_set_elem(args[2], h) : alloc_table_elem();
  if (!e) return raise_pending_error();
  addr_t blk = args[1].val;
  bool found;
  addr_t link = hash_lookup(blk, args[2], h, &found);
  if (found) {
    free_newest_block(e);
    if (!is_set) block<TableElemBlock>(word_at(link))->value = args[3];
  } else {
    if (!is_set) {
      TableElemBlock* t = block<TableElemBlock>(e);
      t->hash = h;
      t->key = args[2];
      t->value = args[3];
    }
    hash_insert(blk, e, link);
    hash_grow_if_crowded(blk);
  }
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_delete(int, Descriptor* args) {
  if (!hashed_argument(args[1])) return STATUS_FAIL;
  bool found;
  addr_t link = hash_lookup(args[1].val, args[2], hash_value(args[2]), &found);
  if (found) hash_remove(args[1].val, link);
  args[0] = args[1];
  return STATUS_SUCCEED;
}

int fn_member(int, Descriptor* args) {
  if (!hashed_argument(args[1])) return STATUS_FAIL;
  if (!hash_find(args[1].val, args[2], hash_value(args[2]))) return STATUS_FAIL;
  args[0] = args[2];
  return STATUS_SUCCEED;
}

// key(T) generates the keys; every key present at the start comes exactly
// once even when the table grows meanwhile.
int fn_key(int, Descriptor* args) {
  if (args[1].tag != TAG_TABLE) {
    run_error(124, args[1]);
    return STATUS_FAIL;
  }
  Roots<1> r;  // the element produced last; the table stays in args[1]
  HashGenState state;
  for (addr_t e = hash_gen_first(args[1].val, &state); e;
       e = hash_gen_next(args[1].val, &state, r[0].val)) {
    r.hold_block(0, e);
    args[0] = element_key(e);
    int status = suspend(args);
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

}  // namespace tarn
