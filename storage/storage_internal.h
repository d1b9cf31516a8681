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

// Gives every region, the qualifier list, the icode area and every listed
// co-expression block back to the machine heap and returns the storage state
// (settings, statistics, serial counters, reservations, collection_allowed,
// gc_stress) to its values before init_storage. For unit tests, which need a
// fresh state per test.
void reset_storage_for_tests();

}  // namespace tarn
