// The collector tables and the helpers that size and read blocks.
#include <cstring>

#include "blocks.h"
#include "errors.h"
#include "storage_internal.h"

namespace tarn {

// Columns: fixed size in bytes (0: in block_size), offset of the first
// descriptor, offset of the first pointer field, number of pointer fields
// (0: every word from the first to the block's end). -1: not applicable.
const CollectorRow collector_table[TYPE_CODE_COUNT] = {
    {-1, -1, -1, -1},  // 0 null
    {-1, -1, -1, -1},  // 1 integer
    {0, 0, 0, -1},     // 2 large integer
    {12, 0, 0, -1},    // 3 real
    {40, 0, 0, -1},    // 4 cset
    {20, 12, 0, -1},   // 5 file
    {0, 28, 0, -1},    // 6 procedure
    {0, 16, 12, 1},    // 7 record
    {20, 0, 12, 2},    // 8 list header
    {0, 28, 8, 2},     // 9 list element
    {40, 0, 16, 6},    // 10 set
    {20, 12, 4, 1},    // 11 set element
    {48, 40, 16, 6},   // 12 table
    {28, 12, 4, 1},    // 13 table element
    {28, 12, 4, 1},    // 14 table element trapped variable
    {0, 0, 8, 0},      // 15 slot segment
    {20, 12, 0, -1},   // 16 substring trapped variable
    {0, 56, 0, -1},    // 17 refresh
    {-1, -1, -1, -1},  // 18 co-expression: handled apart by the collector
    {0, 0, 0, -1},     // 19 external
    {-1, -1, -1, -1},  // 20 keyword variables: no block
    {-1, -1, -1, -1},  // 21
    {-1, -1, -1, -1},  // 22
    {-1, -1, -1, -1},  // 23
    {-1, -1, -1, -1},  // 24
    {-1, -1, -1, -1},  // 25
};

uint32_t block_size_of(addr_t blk) {
  // The collector sizes blocks that carry its mark, so the mark is ignored.
  uint32_t kind = word_at(blk) & ~KIND_MARK;
  int32_t size = kind < uint32_t(TYPE_CODE_COUNT) ? collector_table[kind].block_size : -1;
  if (size > 0) return uint32_t(size);
  if (size == 0) return word_at(blk + 4);
  system_error("block of unknown kind");
}

// The double sits at byte 4, which is not 8-aligned.
double real_value(addr_t blk) {
  double x;
  std::memcpy(&x, host_ptr(blk + 4), sizeof x);
  return x;
}

void set_real_value(addr_t blk, double x) { std::memcpy(host_ptr(blk + 4), &x, sizeof x); }

}  // namespace tarn
