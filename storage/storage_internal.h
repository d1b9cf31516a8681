// Storage internals shared by the files of storage/ and by its unit tests.
#pragma once
#include <cstdint>
#include <vector>

#include "storage.h"

namespace tarn {

// Free bytes between a region's free pointer and its end.
inline uint32_t region_room(addr_t r) { return region(r)->end - region(r)->free; }

// The region of the chain through `current` that can take n more bytes: the
// current one, then the older ones newest first, then the newer ones; 0 when
// none can.
addr_t region_with_room(addr_t current, uint32_t n);

// The regions of one chain in address order, so that the region holding an
// address is found without walking the chain: a table by 64 KiB chunk of the
// arena names the first region that ends beyond the chunk's start, and only
// the few regions that end inside that chunk can come before the one sought.
// init_storage starts each index afresh and grow_region_chain adds to it.
class RegionIndex {
 public:
  struct Span {
    addr_t base;
    addr_t end;
  };
  void reset(addr_t r);
  void add(addr_t r);
  // Position of the region with base <= a < end, or -1. The chunks end
  // with the highest region's last, below the end of the heap, so the scan
  // stops at the sentinel span at the latest.
  int find(addr_t a) const {
    uint32_t c = (a >> CHUNK_SHIFT) - first_chunk_;
    if (c >= chunk_count_) return -1;
    const Span* s = spans_.data() + chunk_first_[c];
    while (s->end <= a) ++s;
    return s->base <= a ? int(s - spans_.data()) : -1;
  }
  uint32_t size() const { return uint32_t(regions_.size()); }
  addr_t region_at(uint32_t i) const { return regions_[i]; }
  const Span& span_at(uint32_t i) const { return spans_[i]; }
  // The region's whole pages below its free pointer that the collector has
  // given back to the host, a bit for each from the page holding its base.
  uint32_t& released_pages(uint32_t i) { return released_[i]; }

 private:
  static constexpr uint32_t CHUNK_SHIFT = 16;
  static constexpr Span SENTINEL = {UINT32_MAX, UINT32_MAX};
  std::vector<addr_t> regions_;
  std::vector<Span> spans_;  // and the sentinel
  std::vector<uint32_t> released_;
  std::vector<uint32_t> chunk_first_;
  uint32_t first_chunk_ = 0;
  uint32_t chunk_count_ = 0;
};
extern RegionIndex& string_index;
extern RegionIndex& block_index;

// The collector's mark in a kind word, of every block it keeps while it
// compacts the current block region (blocks it reaches in older regions are
// marked apart from them). block_size_of ignores it.
constexpr uint32_t KIND_MARK = 0x8000;

// Collector stress: every allocation that may collect does so first, except
// one that lies inside the space of the latest reservation on its chain.
// On in a TARN_GC_STRESS build; tests may switch it.
#ifdef TARN_GC_STRESS
constexpr bool GC_STRESS_BUILD = true;
#else
constexpr bool GC_STRESS_BUILD = false;
#endif
extern bool gc_stress;
// Ends the reservations (a collection may have moved what they covered).
void forget_reservations();

// Hooks for the unit tests, defined with them (tests/unit/storage_hooks.cpp):
// the production binaries do not have them.
//
// Gives every region, the qualifier list, the icode area, every listed
// co-expression block and a main stack made by make_main_stack_for_tests
// back to the machine heap, empties the roots that pointed into them and
// returns the storage state (settings, statistics, serial counters,
// reservations, collection_allowed, gc_stress) to its values before
// init_storage, so that each test starts afresh.
void reset_storage_for_tests();
// A main stack of `bytes` with &main's block at its base, as the loader makes
// it but without an activator block, and an empty evaluation stack: the
// running co-expression is &main, stack_top is the word below the stack's
// start and there are no frames. For unit tests that collect.
void make_main_stack_for_tests(uint32_t bytes);

}  // namespace tarn
