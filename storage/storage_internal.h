// Storage internals shared by the files of storage/ and by its unit tests.
#pragma once
#include <cstdint>

#include "storage.h"

namespace tarn {

// Free bytes between a region's free pointer and its end.
inline uint32_t region_room(addr_t r) { return region(r)->end - region(r)->free; }

// The region of the chain through `current` that can take n more bytes: the
// current one, then the older ones newest first, then the newer ones; 0 when
// none can.
addr_t region_with_room(addr_t current, uint32_t n);

// The collector's mark in a kind word: of a block it reached in a region
// other than the current block region, and of every block it keeps while it
// compacts that one. block_size_of ignores it.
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
