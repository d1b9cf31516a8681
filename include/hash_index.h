// The side index of a long set or table: the chains stay exactly as they
// are (they decide the order of generation), and an index in host memory,
// outside the storage a program can observe, finds an element by its key
// and the place of a new element in its chain without walking the chain.
//
// An index holds element addresses, which a collection moves: it carries the
// collection count at which they were right, and before its next use after a
// collection it finds the new addresses of the elements that were in the
// current block region (no other block moves). Indices unused for a few
// collections are discarded, so those of dead structures do not pile up.
// The hashing services keep every index in step with its chains.
#pragma once
#include <cstddef>
#include <cstdint>

#include "descriptor.h"

namespace tarn {

class HashIndex;

// The index of the set or table at blk, up to date; built first when
// `build` is set and the chains are long enough to deserve one. Null when
// the structure has none. Allocates no storage.
HashIndex* hash_index_of(addr_t blk, bool build);

// The element whose key is equivalent to `key` and whose hash number is h, or
// 0. With `link` set, also the link that holds that element or, when there
// is none, the link at which an element with hash h goes.
addr_t hash_index_find(HashIndex* index, addr_t blk, const Descriptor& key, uint32_t h,
                       addr_t* link);
// Records `element`, which its caller is about to link in at `link`.
void hash_index_insert(HashIndex* index, addr_t blk, addr_t element, addr_t link);
// Forgets the element held at `link`, which its caller is about to unlink;
// the index goes when the structure becomes short.
void hash_index_remove(HashIndex* index, addr_t blk, addr_t link);

// Discards the index of the structure at blk, if any: its chains are about
// to be rearranged.
void hash_index_drop(addr_t blk);
// Discards every index (storage is being reset).
void hash_index_clear();
// How many indices exist, and how many have been built in all.
size_t hash_index_count();
size_t hash_index_builds();
// Whether the structure at blk has an index that, brought up to date,
// agrees with its chains element by element (a walk of every chain).
bool hash_index_agrees(addr_t blk);

// The index's hash of a key, by value where equivalence is by value and by
// serial number for structures: it does not change when blocks move.
uint32_t index_key_hash(const Descriptor& key);

}  // namespace tarn
