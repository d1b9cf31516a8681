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

// Process-wide descriptors outside the globals, statics and keywords that
// must survive collections and be relocated by them (for example a cache of
// the last arguments of a string function). The descriptor must stay valid
// while registered; registering it twice registers it once.
void register_collector_root(Descriptor* d);
void unregister_collector_root(Descriptor* d);

// Called with each unreachable co-expression block just before the collector
// frees it, so that whatever else belongs to it (its native context) goes
// with it.
extern void (*release_coexpr_hook)(addr_t coexpr);

// Gives every region, the qualifier list, the icode area, every listed
// co-expression block and a main stack made by make_main_stack_for_tests
// back to the machine heap, empties the roots that pointed into them and returns the storage state (settings,
// statistics, serial counters, reservations, collection_allowed, gc_stress)
// to its values before init_storage. For unit tests, which need a fresh state
// per test.
void reset_storage_for_tests();
// Empties the process-wide roots (keyword values, the error values,
// leave_value, registered roots) that point into the regions, which
// reset_storage_for_tests is about to free: a later test's regions may reuse
// the addresses. Globals and statics belong to the test that set them up.
void drop_roots_into_regions();

// A main stack of `bytes` with &main's block at its base, as the loader makes
// it but without an activator block, and an empty evaluation stack: the
// running co-expression is &main, stack_top is the word below the stack's
// start and there are no frames. For unit tests that collect.
void make_main_stack_for_tests(uint32_t bytes);

}  // namespace tarn
