// Allocation: strings and blocks in the region chains, reservation ahead of
// a sequence of allocations, release of the newest block, and the static
// allocation of co-expression and activator stack blocks.
#include <algorithm>
#include <cstring>

#include "errors.h"
#include "roots.h"
#include "storage.h"
#include "storage_internal.h"

namespace tarn {

StorageStats storage_stats;
uint32_t list_serial = 1;
uint32_t set_serial = 1;
uint32_t table_serial = 1;
uint32_t coexpr_serial = 2;  // the main co-expression has serial 1
addr_t coexpr_list = 0;

namespace {

// Sizes are computed wide; one that does not fit in 32 bits is still a
// request the regions cannot meet (307), never a small wrapped one.
uint32_t request_size(uint64_t bytes) {
  return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}

// Takes s bytes from the region at r.
addr_t take(addr_t r, uint32_t s) {
  Region* g = region(r);
  addr_t a = g->free;
  g->free += s;
  return a;
}

// A new block of the kind and size, zeroed, with kind and (for variable-size
// kinds) block_size written; 0 after a failed collection. Zeroing puts every
// null pointer, zero count and the zero sign in place for the callers.
addr_t new_block(TypeCode kind, uint64_t bytes) {
  uint32_t s = request_size(bytes);
  addr_t r = region_with_room(block_region, s);
  if (!r) {
    if (!garbage_collect(COLLECT_BLOCKS, s)) return 0;
    r = region_with_room(block_region, s);
    if (!r) {
      set_pending_error(307);
      return 0;
    }
  }
  addr_t blk = take(r, s);
  storage_stats.block_total += s;
  std::memset(host_ptr(blk), 0, s);
  word_at(blk) = kind;
  if (collector_table[kind].block_size == 0) word_at(blk + 4) = s;
  return blk;
}

void fill_null(Descriptor* d, uint32_t count) { std::fill(d, d + count, NULL_DESC); }

// n bytes on the string chain; the source at *chars is rooted across a
// collection and re-read, so it follows the characters if they move.
addr_t string_space(uint32_t n, addr_t* chars) {
  addr_t r = region_with_room(string_region, n);
  if (!r) {
    Roots<1> roots;
    roots[0] = make_string(n, *chars);
    bool collected = garbage_collect(COLLECT_STRINGS, n);
    *chars = string_chars(roots[0]);
    if (!collected) return 0;
    r = region_with_room(string_region, n);
    if (!r) {
      set_pending_error(306);
      return 0;
    }
  }
  storage_stats.string_total += n;
  return take(r, n);
}

// Only the current region counts: the allocations that follow a reservation
// must not need a collection between them.
addr_t reserve(CollectKind kind, uint32_t n) {
  addr_t& current = kind == COLLECT_STRINGS ? string_region : block_region;
  if (region_room(current) >= n) return region(current)->free;
  if (!garbage_collect(kind, n)) return 0;
  if (region_room(current) < n) {
    set_pending_error(kind == COLLECT_STRINGS ? 306 : 307);
    return 0;
  }
  return region(current)->free;
}

}  // namespace

addr_t alloc_string(addr_t chars, uint32_t n) {
  addr_t s = string_space(n, &chars);
  if (s && chars) std::memcpy(host_ptr(s), host_ptr(chars), n);
  return s;
}

addr_t alloc_string_from(const char* chars, uint32_t n) {
  addr_t none = 0;
  addr_t s = string_space(n, &none);
  if (s && chars) std::memcpy(host_ptr(s), chars, n);
  return s;
}

addr_t reserve_string(uint32_t n) { return reserve(COLLECT_STRINGS, n); }
addr_t reserve_block(uint32_t n) { return reserve(COLLECT_BLOCKS, n); }

addr_t alloc_large_int(uint32_t n) {
  addr_t blk = new_block(TC_LARGE_INT, (18 + 2 * uint64_t(n) + 3) & ~uint64_t(3));
  if (blk) block<LargeIntBlock>(blk)->lsd_index = n - 1;
  return blk;
}

addr_t alloc_real(double x) {
  addr_t blk = new_block(TC_REAL, sizeof(RealBlock));
  if (blk) set_real_value(blk, x);
  return blk;
}

addr_t alloc_cset() {
  addr_t blk = new_block(TC_CSET, sizeof(CsetBlock));
  if (blk) block<CsetBlock>(blk)->size = -1;  // not counted yet
  return blk;
}

addr_t alloc_file(uint32_t stream, uint32_t status, const Descriptor& name) {
  Roots<1> roots;
  roots[0] = name;
  addr_t blk = new_block(TC_FILE, sizeof(FileBlock));
  if (!blk) return 0;
  FileBlock* f = block<FileBlock>(blk);
  f->stream = stream;
  f->status = status;
  f->name = roots[0];
  return blk;
}

addr_t alloc_list(uint32_t n) {
  // Room for the header and an element block of n slots, so the caller's
  // element block needs no collection while it holds the bare header.
  if (!reserve_block(request_size(8 * uint64_t(n) + 48))) return 0;
  addr_t blk = new_block(TC_LIST, sizeof(ListBlock));
  if (!blk) return 0;
  ListBlock* l = block<ListBlock>(blk);
  l->size = n;
  l->serial = list_serial++;
  return blk;
}

addr_t alloc_list_block(uint32_t slot_count, uint32_t first_index, uint32_t used_count) {
  addr_t blk = new_block(TC_LIST_ELEM, 28 + 8 * uint64_t(slot_count));
  if (!blk) return 0;
  ListElemBlock* e = block<ListElemBlock>(blk);
  e->slot_count = slot_count;
  e->first_index = first_index;
  e->used_count = used_count;
  fill_null(e->slots, slot_count);
  return blk;
}

addr_t alloc_set_or_table(TypeCode kind) {
  bool is_set = kind == TC_SET;
  addr_t blk = new_block(kind, is_set ? sizeof(SetBlock) : sizeof(TableBlock));
  if (!blk) return 0;
  if (is_set) {
    block<SetBlock>(blk)->serial = set_serial++;
  } else {
    TableBlock* t = block<TableBlock>(blk);
    t->serial = table_serial++;
    t->default_value = NULL_DESC;
  }
  return blk;
}

addr_t alloc_segment(uint32_t n) { return new_block(TC_HASH_SEGMENT, 8 + 4 * uint64_t(n)); }

addr_t alloc_set_elem(const Descriptor& member, uint32_t hash) {
  Roots<1> roots;
  roots[0] = member;
  addr_t blk = new_block(TC_SET_ELEM, sizeof(SetElemBlock));
  if (!blk) return 0;
  SetElemBlock* e = block<SetElemBlock>(blk);
  e->hash = hash;
  e->member = roots[0];
  return blk;
}

addr_t alloc_table_elem() {
  addr_t blk = new_block(TC_TABLE_ELEM, sizeof(TableElemBlock));
  if (!blk) return 0;
  TableElemBlock* e = block<TableElemBlock>(blk);
  e->key = NULL_DESC;
  e->value = NULL_DESC;
  return blk;
}

addr_t alloc_table_elem_tv(addr_t table, const Descriptor& key, uint32_t hash) {
  Roots<2> roots;
  roots.hold_block(0, table);
  roots[1] = key;
  addr_t blk = new_block(TC_TABLE_ELEM_TV, sizeof(TableElemTvBlock));
  if (!blk) return 0;
  TableElemTvBlock* tv = block<TableElemTvBlock>(blk);
  tv->table = roots[0].val;
  tv->hash = hash;
  tv->key = roots[1];
  tv->value = NULL_DESC;
  return blk;
}

addr_t alloc_substring_tv(uint32_t length, uint32_t position, const Descriptor& variable) {
  Roots<1> roots;
  roots[0] = variable;
  addr_t blk = new_block(TC_SUBSTRING_TV, sizeof(SubstringTvBlock));
  if (!blk) return 0;
  SubstringTvBlock* tv = block<SubstringTvBlock>(blk);
  tv->length = length;
  tv->position = position;
  tv->variable = roots[0];
  return blk;
}

addr_t alloc_record(uint32_t field_count, addr_t constructor) {
  Roots<1> roots;
  roots.hold_block(0, constructor);
  addr_t blk = new_block(TC_RECORD, 16 + 8 * uint64_t(field_count));
  if (!blk) return 0;
  constructor = roots[0].val;
  RecordBlock* r = block<RecordBlock>(blk);
  // A constructor's first_static word is its record type's serial counter.
  r->serial = block<ProcBlock>(constructor)->first_static++;
  r->constructor = constructor;
  // The caller fills the fields; until then they must read as values.
  fill_null(r->fields, field_count);
  return blk;
}

addr_t alloc_refresh(addr_t entry, uint32_t argument_count, uint32_t local_count) {
  uint64_t descs = uint64_t(argument_count) + local_count;
  addr_t blk = new_block(TC_REFRESH, 56 + 8 * descs);
  if (!blk) return 0;
  RefreshBlock* r = block<RefreshBlock>(blk);
  r->entry = entry;
  r->local_count = local_count;
  fill_null(r->descriptors, uint32_t(descs));
  return blk;
}

addr_t alloc_coexpr() {
  // A block never smaller than its fixed fields, whatever the setting.
  uint32_t size = std::max<uint32_t>(storage_settings.coexpr_size, sizeof(CoexprBlock));
  addr_t blk;
  if (storage_stats.coexprs_since_collection > COEXPR_COLLECT_COUNT) {
    // Release unreachable co-expressions before the heap fills with them.
    garbage_collect(COLLECT_STATIC, 0);
    blk = heap_alloc(size);
  } else if (!(blk = heap_alloc(size))) {
    garbage_collect(COLLECT_STATIC, 0);
    blk = heap_alloc(size);
  }
  if (!blk) {
    set_pending_error(305);
    return 0;
  }
  ++storage_stats.coexprs_since_collection;
  // The heap hands out zeroed storage: activators, the saved root chain and
  // every other field the creator sets later start null.
  CoexprBlock* c = block<CoexprBlock>(blk);
  c->kind = TC_COEXPR;
  c->result_count = 0;
  c->serial = coexpr_serial++;
  c->activators = 0;
  c->saved_root_chain = 0;
  c->next_coexpr = coexpr_list;
  coexpr_list = blk;
  return blk;
}

addr_t alloc_activator_block() {
  addr_t blk = heap_alloc(sizeof(ActivatorBlock));
  if (!blk) {
    garbage_collect(COLLECT_STATIC, 0);
    blk = heap_alloc(sizeof(ActivatorBlock));
  }
  if (!blk) {
    set_pending_error(305);
    return 0;
  }
  ActivatorBlock* a = block<ActivatorBlock>(blk);
  a->count = 0;
  a->older = 0;
  return blk;
}

void free_newest_block(addr_t blk) {
  uint32_t size = block_size_of(blk);
  addr_t end = blk + size;
  // The block must lie in the region as well as end at its free pointer:
  // an empty region can start exactly where another region's last block ends.
  auto owns = [&](addr_t r) { return region(r)->free == end && region(r)->base <= blk; };
  addr_t found = 0;
  if (owns(block_region)) found = block_region;
  for (addr_t r = region(block_region)->older; !found && r; r = region(r)->older)
    if (owns(r)) found = r;
  for (addr_t r = region(block_region)->newer; !found && r; r = region(r)->newer)
    if (owns(r)) found = r;
  if (!found) system_error("deallocation botch");
  region(found)->free = blk;
  storage_stats.block_total -= size;
}

}  // namespace tarn
