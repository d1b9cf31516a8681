// Storage regions: start-up set-up, the two chains of regions and their
// growth by a new region.
#include <algorithm>

#include "errors.h"
#include "storage.h"
#include "storage_internal.h"

namespace tarn {

addr_t string_region = 0;
addr_t block_region = 0;
QualifierList qualifier_list = {};
StorageSettings storage_settings;
bool large_storage = false;
addr_t icode_area = 0;
// Never destroyed, as exit handlers may still allocate.
RegionIndex& string_index = *new RegionIndex;
RegionIndex& block_index = *new RegionIndex;

namespace {

// A region descriptor and its storage, with all links null; 0 when the
// machine heap refuses either.
addr_t make_region(uint32_t size) {
  addr_t desc = heap_alloc(sizeof(Region));
  if (!desc) return 0;
  addr_t base = heap_alloc(size);
  if (!base) {
    heap_free(desc);
    return 0;
  }
  *region(desc) = Region{size, base, base + size, base, 0, 0, 0, 0};
  return desc;
}

addr_t& current_region(CollectKind kind) {
  return kind == COLLECT_STRINGS ? string_region : block_region;
}

RegionIndex& region_index(CollectKind kind) {
  return kind == COLLECT_STRINGS ? string_index : block_index;
}

}  // namespace

void RegionIndex::reset(addr_t r) {
  regions_.clear();
  spans_.assign(1, SENTINEL);
  released_.clear();
  add(r);
}

void RegionIndex::add(addr_t r) {
  const Span s{region(r)->base, region(r)->end};
  auto at = std::upper_bound(spans_.begin(), spans_.end() - 1, s.base,
                             [](addr_t a, const Span& x) { return a < x.base; });
  const auto k = at - spans_.begin();
  spans_.insert(at, s);
  regions_.insert(regions_.begin() + k, r);
  released_.insert(released_.begin() + k, 0);
  // The chunks from the lowest base to the last byte of the highest region;
  // regions do not overlap, so their ends are in order as well.
  first_chunk_ = spans_.front().base >> CHUNK_SHIFT;
  const Span& top = spans_[regions_.size() - 1];
  const uint32_t last_chunk = std::max(top.base, top.end - 1) >> CHUNK_SHIFT;
  chunk_count_ = last_chunk - first_chunk_ + 1;
  chunk_first_.resize(chunk_count_);
  uint32_t i = 0;
  for (uint32_t c = 0; c < chunk_first_.size(); ++c) {
    const uint64_t start = uint64_t(first_chunk_ + c) << CHUNK_SHIFT;
    while (i < regions_.size() && spans_[i].end <= start) ++i;
    chunk_first_[c] = i;
  }
}

void init_storage(uint32_t icode_size) {
  init_arena();  // the heap lives in the arena; repeated calls do nothing
  if (icode_size > MAX_REGION_SIZE) startup_error(nullptr, "icode file too large");
  icode_area = heap_alloc(icode_size);
  if (!icode_area) startup_error(nullptr, "insufficient memory for icode");

  // A setting of the large mode beyond the largest region gets the largest.
  string_region = make_region(std::min(storage_settings.string_size, max_region_size()));
  if (!string_region) startup_error(nullptr, "insufficient memory for string region");
  block_region = make_region(std::min(storage_settings.block_size, max_region_size()));
  if (!block_region) startup_error(nullptr, "insufficient memory for block region");
  string_index.reset(string_region);
  block_index.reset(block_region);

  uint32_t qsize = storage_settings.qualifier_list_size;
  addr_t qbase = heap_alloc(qsize);
  if (!qbase) startup_error(nullptr, "insufficient memory for qualifier list");
  qualifier_list = QualifierList{qbase, qbase + qsize, qbase};
}

addr_t region_with_room(addr_t current, uint32_t n) {
  if (region_room(current) >= n) return current;
  for (addr_t r = region(current)->older; r; r = region(r)->older)
    if (region_room(r) >= n) return r;
  // The current region is the newest, so this finds nothing today; it keeps
  // the search complete should a region other than the newest become current.
  for (addr_t r = region(current)->newer; r; r = region(r)->newer)
    if (region_room(r) >= n) return r;
  return 0;
}

addr_t region_holding(CollectKind kind, addr_t a) {
  const RegionIndex& index = region_index(kind);
  int i = index.find(a);
  return i < 0 ? 0 : index.region_at(uint32_t(i));
}

// A region added in the large storage mode: as large as the request and as
// the first region of its kind set by the settings, and half as large as
// the whole chain so far, so that the chain grows geometrically and the
// number of collections grows with the logarithm of the data, not with it.
uint32_t large_region_size(CollectKind kind, uint32_t n) {
  uint64_t chain = 0;
  for (addr_t r = current_region(kind); r; r = region(r)->older) chain += region(r)->region_size;
  const uint32_t first = kind == COLLECT_STRINGS ? storage_settings.string_size : storage_settings.block_size;
  const uint64_t size = std::max<uint64_t>({n, first, chain / 2, MIN_REGION_SIZE});
  return uint32_t(std::min<uint64_t>(size, max_region_size()));
}

// Records no pending error: the collector, which knows whether its qualifier
// list overflowed, records 304, 306 or 307 when this fails.
bool grow_region_chain(CollectKind kind, uint32_t n) {
  if (n > max_region_size()) return false;
  const uint32_t minimum = std::max(n, MIN_REGION_SIZE);
  uint32_t size = large_storage ? large_region_size(kind, n)
                                : n > DEFAULT_REGION_SIZE ? MAX_REGION_SIZE : DEFAULT_REGION_SIZE;

  addr_t desc = heap_alloc(sizeof(Region));
  if (!desc) return false;
  addr_t base;
  while (!(base = heap_alloc(size))) {
    // Halve towards the request, so a nearly exhausted heap still yields
    // the largest region it can grant.
    size = (size + n) / 2 - 1;
    if (size < minimum) {
      heap_free(desc);
      return false;
    }
  }

  addr_t& current = current_region(kind);
  *region(desc) = Region{size, base, base + size, base, 0, current, 0, current};
  region(current)->newer = desc;
  region(current)->collector_newer = desc;
  // Compaction left copies of moved data above the free pointer of the
  // region that stops being current; its whole pages there go back to the
  // host until an allocation in that tail writes them again.
  release_pages(region(current)->free, region(current)->end);
  current = desc;
  region_index(kind).add(desc);
  return true;
}

}  // namespace tarn
