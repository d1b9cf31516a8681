// The set and cset operators: ~c, x ++ y, x ** y, x -- y. On csets they
// work bit by bit; on sets they build a new set and leave the operands alone.
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "hashed.h"
#include "hashing.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

enum SetOp { SET_DIFF, SET_INTER, SET_UNION };

uint16_t combine(SetOp op, uint16_t x, uint16_t y) {
  switch (op) {
    case SET_DIFF:
      return uint16_t(x & ~y);
    case SET_INTER:
      return uint16_t(x & y);
    case SET_UNION:
      break;
  }
  return uint16_t(x | y);
}

int cset_operator(Descriptor* args, SetOp op) {
  CsetBuffer bx, by;
  Roots<2> r;  // a cset operand in the block region moves with a collection
  if (!to_cset_in(args[1], &r[0], bx)) {
    run_error(120, args[1]);
    return STATUS_FAIL;
  }
  if (!to_cset_in(args[2], &r[1], by)) {
    run_error(120, args[2]);
    return STATUS_FAIL;
  }
  addr_t c = alloc_cset();
  if (!c) return raise_pending_error();
  const CsetBlock* x = block<CsetBlock>(r[0].val);
  const CsetBlock* y = block<CsetBlock>(r[1].val);
  CsetBlock* z = block<CsetBlock>(c);
  for (int k = 0; k < 16; ++k) z->bits[k] = combine(op, x->bits[k], y->bits[k]);
  args[0] = make_block_value(TC_CSET, c);
  return STATUS_SUCCEED;
}

// Walks `from` in set walk order and adds to the builder's set each member
// that is (keep_found) or is not (!keep_found) in `probe`. The member is
// looked up with its stored hash number. The operands stay in args, which
// the collector relocates; the element being visited is rooted.
bool add_members(SetBuilder& builder, const Descriptor& from, const Descriptor* probe,
                 bool keep_found) {
  Roots<3> r;
  r[0] = from;
  if (probe) r[1] = *probe;
  HashWalk walk;
  for (addr_t e = hash_walk_next(r[0].val, &walk, 0); e; e = hash_walk_next(r[0].val, &walk, r[2].val)) {
    r.hold_block(2, e);
    const SetElemBlock* m = block<SetElemBlock>(e);
    if (probe && (hash_find(r[1].val, m->member, m->hash) != 0) != keep_found) continue;
    if (!builder.add(m->member, m->hash)) return false;
  }
  return true;
}

int set_operator(Descriptor* args, SetOp op) {
  uint32_t n1 = hashed_header(args[1].val)->size, n2 = hashed_header(args[2].val)->size;
  SetBuilder builder;
  bool done;
  if (op == SET_UNION) {
    // Copy the larger set with room for both, then add the other's members.
    int a = n2 > n1 ? 2 : 1, b = 3 - a;
    Descriptor copy;
    done = hashed_copy_with_room(args[a], a == 1 ? n2 : n1, &copy) && builder.start(copy.val) &&
           add_members(builder, args[b], nullptr, false);
  } else {
    int a = op == SET_INTER && n2 < n1 ? 2 : 1, b = 3 - a;
    addr_t blk = hash_alloc(TC_SET, 0, op == SET_INTER ? (a == 1 ? n1 : n2) : n1);
    done = blk && builder.start(blk) && add_members(builder, args[a], &args[b], op == SET_INTER);
  }
  if (!done) return raise_pending_error();
  Descriptor result = builder.finish();
  if (op == SET_UNION)
    result.val = hash_grow_if_crowded(result.val);
  else
    hash_shrink_if_sparse(result.val);
  args[0] = result;
  return STATUS_SUCCEED;
}

int binary_operator(Descriptor* args, SetOp op) {
  if (args[1].tag == TAG_SET && args[2].tag == TAG_SET) return set_operator(args, op);
  return cset_operator(args, op);
}

}  // namespace

int op_compl(int, Descriptor* args) {
  CsetBuffer buffer;
  Roots<1> r;
  if (!arg_cset(args, 1, &r[0], buffer)) return STATUS_FAIL;
  addr_t c = alloc_cset();
  if (!c) return raise_pending_error();
  const CsetBlock* x = block<CsetBlock>(r[0].val);
  CsetBlock* z = block<CsetBlock>(c);
  for (int k = 0; k < 16; ++k) z->bits[k] = uint16_t(~x->bits[k]);
  args[0] = make_block_value(TC_CSET, c);
  return STATUS_SUCCEED;
}

int op_unions(int, Descriptor* args) { return binary_operator(args, SET_UNION); }
int op_inter(int, Descriptor* args) { return binary_operator(args, SET_INTER); }
int op_diff(int, Descriptor* args) { return binary_operator(args, SET_DIFF); }

}  // namespace tarn
