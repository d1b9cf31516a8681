// The garbage collector. Until the compacting collector exists this is a
// stand-in that keeps the counters, frees nothing, and grows a chain when
// its current region lacks room, as a collection that reclaimed nothing would.
#include "errors.h"
#include "storage.h"
#include "storage_internal.h"

namespace tarn {

bool collection_allowed = false;

bool garbage_collect(CollectKind kind, uint32_t needed) {
  ++storage_stats.collections;
  // A collection asked for nothing in particular counts only in the total.
  if (kind == COLLECT_STATIC) ++storage_stats.static_collections;
  if (kind == COLLECT_STRINGS) ++storage_stats.string_collections;
  if (kind == COLLECT_BLOCKS) ++storage_stats.block_collections;
  storage_stats.coexprs_since_collection = 0;
  // Whatever was reserved before may have moved.
  forget_reservations();
  if (!collection_allowed) return false;  // start-up: fail without an error
  if (kind != COLLECT_STRINGS && kind != COLLECT_BLOCKS) return true;
  addr_t current = kind == COLLECT_STRINGS ? string_region : block_region;
  if (region_room(current) >= needed || grow_region_chain(kind, needed)) return true;
  // No qualifier list is filled yet, so it never overflows: 306, not 304.
  set_pending_error(kind == COLLECT_STRINGS ? 306 : 307);
  return false;
}

}  // namespace tarn
