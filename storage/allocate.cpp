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

addr_t& current_region(CollectKind kind) {
  return kind == COLLECT_STRINGS ? string_region : block_region;
}

// The space of the latest reservation on each chain. Allocations inside it
// must not collect, so the collector-stress mode leaves them alone.
struct Reservation {
  addr_t region = 0;
  addr_t end = 0;
};
Reservation string_reservation, block_reservation;

Reservation& reservation(CollectKind kind) {
  return kind == COLLECT_STRINGS ? string_reservation : block_reservation;
}

// True when the stress mode wants a collection before an allocation of n
// bytes of the kind that would otherwise need none.
bool stress_due(CollectKind kind, uint32_t n) {
  if (!gc_stress || !collection_allowed) return false;
  if (kind == COLLECT_STATIC) return true;
  const Reservation& r = reservation(kind);
  addr_t current = current_region(kind);
  return !(r.region == current && uint64_t(region(current)->free) + n <= r.end);
}

// Takes s bytes from the region at r.
addr_t take(addr_t r, uint32_t s) {
  Region* g = region(r);
  addr_t a = g->free;
  g->free += s;
  return a;
}

// The region of the chain that is to take n bytes, collecting when none has
// room (or, under stress, always); 0 after a failed collection. A collection
// made only for stress asks for no bytes, so it never grows the chain.
addr_t region_for(CollectKind kind, uint32_t n) {
  addr_t r = region_with_room(current_region(kind), n);
  if (r && !stress_due(kind, n)) return r;
  if (!garbage_collect(kind, r ? 0 : n)) return 0;
  r = region_with_room(current_region(kind), n);
  if (!r) set_pending_error(kind == COLLECT_STRINGS ? 306 : 307);
  return r;
}

// Space for a block of s bytes when the current region has no room for it
// or the stress mode wants a collection: an older region's tail, or a
// collection first. 0 after a failed collection.
[[gnu::noinline]] addr_t block_space_slow(uint32_t s) {
  addr_t r = region_for(COLLECT_BLOCKS, s);
  return r ? take(r, s) : 0;
}

// A new block of the kind and size with kind and (for variable-size kinds)
// block_size written and everything else zero; 0 after a failed collection.
// The space may hold old data after a compaction, so it is cleared here:
// that puts every null pointer, zero count and the zero sign in place.
// Most requests fit in the current region, where nothing else is looked at.
inline addr_t new_block(TypeCode kind, uint64_t bytes) {
  uint32_t s = request_size(bytes);
  Region* g = region(block_region);
  addr_t blk;
  if (s <= g->end - g->free && !gc_stress) [[likely]] {
    blk = g->free;
    g->free += s;
  } else if (!(blk = block_space_slow(s))) {
    return 0;
  }
  storage_stats.block_total += s;
  std::memset(host_ptr(blk), 0, s);
  word_at(blk) = kind;
  if (collector_table[kind].block_size == 0) word_at(blk + 4) = s;
  return blk;
}

void fill_null(Descriptor* d, uint32_t count) { std::fill(d, d + count, NULL_DESC); }

// n bytes on the string chain when the current region has no room or the
// stress mode wants a collection; the source at *chars is rooted across a
// collection and re-read, so it follows the characters if they move.
[[gnu::noinline]] addr_t string_space_slow(uint32_t n, addr_t* chars) {
  addr_t r = region_with_room(string_region, n);
  if (!r || stress_due(COLLECT_STRINGS, n)) {
    Roots<1> roots;
    roots[0] = make_string(n, *chars);
    r = region_for(COLLECT_STRINGS, n);
    *chars = string_chars(roots[0]);
    if (!r) return 0;
  }
  storage_stats.string_total += n;
  return take(r, n);
}

inline addr_t string_space(uint32_t n, addr_t* chars) {
  Region* g = region(string_region);
  if (n <= g->end - g->free && !gc_stress) [[likely]] {
    storage_stats.string_total += n;
    addr_t a = g->free;
    g->free += n;
    return a;
  }
  return string_space_slow(n, chars);
}

// Only the current region counts: the allocations that follow a reservation
// must not need a collection between them.
addr_t reserve(CollectKind kind, uint32_t n) {
  addr_t& current = current_region(kind);
  if (region_room(current) < n || stress_due(kind, n)) {
    if (!garbage_collect(kind, n)) return 0;
    if (region_room(current) < n) {
      set_pending_error(kind == COLLECT_STRINGS ? 306 : 307);
      return 0;
    }
  }
  reservation(kind) = {current, region(current)->free + n};
  return region(current)->free;
}

}  // namespace

bool gc_stress = GC_STRESS_BUILD;

void forget_reservations() { string_reservation = block_reservation = {}; }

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
  if (!reserve_block(request_size(sizeof(ListBlock) + list_elem_block_size(n)))) return 0;
  addr_t blk = new_block(TC_LIST, sizeof(ListBlock));
  if (!blk) return 0;
  ListBlock* l = block<ListBlock>(blk);
  l->size = n;
  l->serial = list_serial++;
  return blk;
}

addr_t alloc_list_block(uint32_t slot_count, uint32_t first_index, uint32_t used_count) {
  addr_t blk = new_block(TC_LIST_ELEM, list_elem_block_size(slot_count));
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

addr_t alloc_segment(uint32_t n) { return new_block(TC_HASH_SEGMENT, segment_block_size(n)); }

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
  addr_t blk = new_block(TC_RECORD, record_block_size(field_count));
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
  addr_t blk = new_block(TC_REFRESH, refresh_block_size(descs));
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
  if (storage_stats.coexprs_since_collection > COEXPR_COLLECT_COUNT ||
      stress_due(COLLECT_STATIC, 0)) {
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
  // Every field the creator sets later starts zero: no native context, no
  // transmission target, and a refresh descriptor the collector skips.
  std::memset(host_ptr(blk), 0, sizeof(CoexprBlock));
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
  if (stress_due(COLLECT_STATIC, 0)) garbage_collect(COLLECT_STATIC, 0);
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
  // The block must lie in the region as well as end at its free pointer:
  // an empty region can start exactly where another region's last block ends.
  addr_t r = region_holding(COLLECT_BLOCKS, blk);
  if (!r || region(r)->free != blk + size) system_error("deallocation botch");
  region(r)->free = blk;
  storage_stats.block_total -= size;
}

}  // namespace tarn
