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

// Gives every region, the qualifier list, the icode area and every listed
// co-expression block back to the machine heap and returns the storage state
// (statistics, serial counters, collection_allowed) to its values before
// init_storage. For unit tests, which need a fresh state per test.
void reset_storage_for_tests();

}  // namespace tarn
