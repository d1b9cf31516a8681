// The side index of long sets and tables. Each element of an indexed
// structure has a node, numbered by the index, that mirrors its place in the
// chains (its neighbours there) and records its address, hash number and key
// hash. Three structures find nodes:
// - an open-addressed key table from key hash to node;
// - per slot, the runs of the chain (the elements of one hash number lie
//   together, since a chain ascends by hash) in ascending order, each with
//   the node of its last element, in chunks of bounded size: a new element
//   goes after the last element of the run of the greatest hash not above
//   its own;
// - per slot, the first node of its chain.
// Nothing in a node changes when blocks move except the element address. A
// collection compacts only the current block region, and the current region
// changes only when a collection adds a new one, so the only elements that
// can have moved since the index was last right are those that were in the
// block region current then. The index lists them; each one's new address is
// read from the chain field of its predecessor (or from its slot), once the
// predecessor is known to be right.
#include "hash_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "blocks.h"
#include "compare.h"
#include "hashing.h"
#include "large.h"
#include "storage.h"

namespace tarn {

namespace {

constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
// An index is built for more than BUILD_PER_SLOT elements per slot on
// average (and more than BUILD_MIN in all) and goes below KEEP_PER_SLOT (or
// KEEP_MIN): a structure that shrinks and grows around one size does not
// build it again and again.
constexpr uint32_t BUILD_PER_SLOT = 8;
constexpr uint32_t BUILD_MIN = 512;
constexpr uint32_t KEEP_PER_SLOT = 4;
constexpr uint32_t KEEP_MIN = 256;
// Runs per chunk: an insertion moves at most this many; a new chunk moves
// the chunk list of one slot.
constexpr size_t RUN_CHUNK = 128;
constexpr size_t RUN_CHUNK_BUILT = RUN_CHUNK * 3 / 4;
// An index unused for more collections than this is discarded; one used
// again later is built again.
constexpr uint32_t IDLE_COLLECTIONS = 8;

bool long_enough(const SetBlock* s) {
  return s->size > std::max<uint64_t>(BUILD_MIN, uint64_t(BUILD_PER_SLOT) * (s->mask + 1));
}
bool too_short(uint32_t size, uint32_t mask) {
  return size < std::max<uint64_t>(KEEP_MIN, uint64_t(KEEP_PER_SLOT) * (mask + 1));
}

constexpr uint64_t MIX_K = 0xD6E8FEB86659FD93ull;

uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= MIX_K;
  x ^= x >> 32;
  x *= MIX_K;
  x ^= x >> 32;
  return x;
}

uint64_t bytes_hash(const unsigned char* p, size_t n, uint64_t seed) {
  uint64_t h = mix(seed + n);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return mix(h ^ w);
}

// Seeds that keep the kinds of values apart.
enum KeySeed : uint64_t { SEED_STRING = 1, SEED_LARGE_POSITIVE, SEED_LARGE_NEGATIVE, SEED_CSET, SEED_PROC };

uint32_t large_key_hash(addr_t blk) {
  uint32_t n = large_digit_count(blk);
  const uint16_t* d = large_first_digit(blk);
  // Zero compares equal whatever its sign.
  bool negative = block<LargeIntBlock>(blk)->sign != 0 && !(n == 1 && d[0] == 0);
  return uint32_t(bytes_hash(reinterpret_cast<const unsigned char*>(d), 2 * size_t(n),
                             negative ? SEED_LARGE_NEGATIVE : SEED_LARGE_POSITIVE));
}

uint32_t real_key_hash(addr_t blk) {
  double r = real_value(blk);
  if (r == 0) r = 0;  // -0.0 equals 0.0
  uint64_t bits;
  std::memcpy(&bits, &r, 8);
  // A NaN equals only itself; all NaNs may share a hash.
  if (r != r) bits = 0x7FF8000000000000ull;
  return uint32_t(mix(bits ^ TAG_REAL));
}

// Node flags.
constexpr uint32_t NODE_MOVABLE = 1;   // its element is in the current block region: listed
constexpr uint32_t NODE_RELINKED = 2;  // its new address found in this relinking
constexpr uint32_t NODE_FREE = 4;      // on the free list
// Elements thought not to have moved that each relinking checks, in turn.
constexpr uint32_t SPOT_CHECKS = 16;

struct Node {
  addr_t element;
  uint32_t hash;
  uint32_t key_hash;
  uint32_t prev;  // the node before in the chain
  uint32_t next;  // the node after in the chain; the next free node when free
  uint32_t flags;
};

struct Run {
  uint32_t hash;
  uint32_t last;  // the node of its last element
};

struct RunChunk {
  uint32_t first;  // the hash of its first run
  std::vector<Run> runs;
};

// A run's place: chunk and position in it.
struct RunPlace {
  size_t chunk, pos;
};

struct KeyEntry {
  uint32_t key_hash;
  uint32_t node;  // NO_NODE: empty
};

bool in_current_block_region(addr_t a) {
  const Region* r = region(block_region);
  return a >= r->base && a < r->end;
}

}  // namespace

class HashIndex {
 public:
  uint32_t valid_at = 0;  // the collection count at which the addresses hold
  addr_t blk = 0;         // where the structure was then

  // False when the chains are not as a structure's chains must be.
  bool build(addr_t b) {
    const SetBlock* s = hashed_header(b);
    blk = b;
    mask_ = s->mask;
    element_kind_ = s->kind == TC_SET ? TC_SET_ELEM : TC_TABLE_ELEM;
    nodes_.clear();
    nodes_.reserve(s->size);
    heads_.assign(mask_ + 1, NO_NODE);
    runs_.assign(mask_ + 1, {});
    movable_.clear();
    free_ = NO_NODE;
    count_ = 0;
    size_t capacity = 16;
    while (capacity < 2 * size_t(s->size)) capacity *= 2;
    keys_.assign(capacity, KeyEntry{0, NO_NODE});
    for (uint32_t slot = 0; slot <= mask_; ++slot) {
      uint32_t prev = NO_NODE;
      std::vector<RunChunk>& chunks = runs_[slot];
      for (addr_t e = word_at(hash_slot(b, slot)); e; e = element_chain(e)) {
        if (count_ >= s->size) return false;
        uint32_t h = element_hash(e);
        uint32_t n = new_node(e, h);
        link_node(slot, prev, n);
        if (!chunks.empty() && chunks.back().runs.back().hash == h) {
          chunks.back().runs.back().last = n;
        } else {
          if (chunks.empty() || chunks.back().runs.size() >= RUN_CHUNK_BUILT) chunks.push_back({h, {}});
          chunks.back().runs.push_back({h, n});
        }
        key_insert(n);
        prev = n;
      }
    }
    return count_ == s->size;
  }

  // Brings the addresses of the elements that may have moved up to date
  // after collections. False when the chains do not match the index.
  bool relink(addr_t b) {
    const SetBlock* s = hashed_header(b);
    if (s->mask != mask_ || s->size != count_) return false;
    std::vector<uint32_t> listed;
    listed.swap(movable_);
    std::vector<uint32_t> pending;
    for (uint32_t n : listed) {
      // Predecessors first: a run of movable neighbours is relinked from
      // the first element before it whose address is known.
      pending.clear();
      for (uint32_t m = n; m != NO_NODE && (nodes_[m].flags & (NODE_MOVABLE | NODE_RELINKED)) == NODE_MOVABLE;
           m = nodes_[m].prev)
        pending.push_back(m);
      for (size_t i = pending.size(); i-- > 0;) {
        Node& x = nodes_[pending[i]];
        addr_t e = x.prev == NO_NODE ? word_at(hash_slot(b, x.hash)) : element_chain(nodes_[x.prev].element);
        if (!e || word_at(e) != element_kind_ || element_hash(e) != x.hash) return false;
        x.element = e;
        x.flags |= NODE_RELINKED;
      }
    }
    for (uint32_t n : listed) {
      Node& x = nodes_[n];
      if (!(x.flags & NODE_RELINKED)) continue;  // listed twice, or freed
      x.flags &= ~NODE_RELINKED;
      if (in_current_block_region(x.element))
        movable_.push_back(n);
      else
        x.flags &= ~NODE_MOVABLE;
    }
    blk = b;
    return unmoved_in_place();
  }

  // Whether every element address and neighbour agrees with the chains.
  bool agrees(addr_t b) const {
    const SetBlock* s = hashed_header(b);
    if (s->mask != mask_ || s->size != count_) return false;
    for (uint32_t slot = 0; slot <= mask_; ++slot) {
      uint32_t n = heads_[slot];
      for (addr_t e = word_at(hash_slot(b, slot)); e; e = element_chain(e)) {
        if (n == NO_NODE || nodes_[n].element != e || nodes_[n].hash != element_hash(e)) return false;
        n = nodes_[n].next;
      }
      if (n != NO_NODE) return false;
    }
    return true;
  }

  addr_t find(addr_t b, const Descriptor& key, uint32_t h, addr_t* link) {
    uint32_t kh = index_key_hash(key);
    size_t m = keys_.size() - 1;
    for (size_t i = kh & m; keys_[i].node != NO_NODE; i = (i + 1) & m) {
      if (keys_[i].key_hash != kh) continue;
      const Node& x = nodes_[keys_[i].node];
      if (x.hash == h && same_value(element_key(x.element), key)) {
        if (link) *link = x.prev == NO_NODE ? hash_slot(b, h) : nodes_[x.prev].element + 4;
        return x.element;
      }
    }
    if (link) *link = insertion_link(b, h);
    return 0;
  }

  // False when `link` is not where the element belongs.
  bool insert(addr_t b, addr_t e, addr_t link) {
    uint32_t h = element_hash(e);
    uint32_t slot = h & mask_;
    RunPlace place;
    bool after = run_at_or_below(slot, h, &place);
    Run* run = after ? &runs_[slot][place.chunk].runs[place.pos] : nullptr;
    uint32_t prev = run ? run->last : NO_NODE;
    if (link != (run ? nodes_[prev].element + 4 : hash_slot(b, h))) return false;
    uint32_t n = new_node(e, h);
    link_node(slot, prev, n);
    if (run && run->hash == h)
      run->last = n;
    else
      insert_run(slot, after ? &place : nullptr, Run{h, n});
    key_insert(n);
    return true;
  }

  // False when `link` does not hold an element the index knows, or the
  // structure becomes short.
  bool remove(addr_t b, addr_t link) {
    addr_t e = word_at(link);
    size_t m = keys_.size() - 1;
    size_t i = index_key_hash(element_key(e)) & m;
    while (keys_[i].node != NO_NODE && nodes_[keys_[i].node].element != e) i = (i + 1) & m;
    uint32_t n = keys_[i].node;
    if (n == NO_NODE) return false;
    Node x = nodes_[n];
    if (link != (x.prev == NO_NODE ? hash_slot(b, x.hash) : nodes_[x.prev].element + 4)) return false;
    uint32_t slot = x.hash & mask_;
    RunPlace place;
    if (!run_at_or_below(slot, x.hash, &place)) return false;
    Run& run = runs_[slot][place.chunk].runs[place.pos];
    if (run.last == n) {
      if (x.prev != NO_NODE && nodes_[x.prev].hash == x.hash)
        run.last = x.prev;
      else
        erase_run(slot, place);
    }
    if (x.prev == NO_NODE)
      heads_[slot] = x.next;
    else
      nodes_[x.prev].next = x.next;
    if (x.next != NO_NODE) nodes_[x.next].prev = x.prev;
    key_erase(i);
    nodes_[n].next = free_;
    nodes_[n].flags = NODE_FREE;
    free_ = n;
    --count_;
    return !too_short(count_, mask_);
  }

 private:
  uint32_t mask_ = 0;
  uint32_t element_kind_ = 0;
  uint32_t count_ = 0;
  uint32_t free_ = NO_NODE;
  std::vector<Node> nodes_;
  std::vector<uint32_t> heads_;
  std::vector<std::vector<RunChunk>> runs_;
  std::vector<KeyEntry> keys_;
  std::vector<uint32_t> movable_;  // every NODE_MOVABLE node, some twice
  size_t spot_ = 0;                // the node checked last by unmoved_in_place

  // A few elements outside the listed ones, each still the element its
  // node records: should blocks outside the current region ever move, the
  // index is built again rather than trusted.
  bool unmoved_in_place() {
    for (uint32_t k = 0; k < SPOT_CHECKS && !nodes_.empty(); ++k) {
      if (++spot_ >= nodes_.size()) spot_ = 0;
      const Node& x = nodes_[spot_];
      if (x.flags & (NODE_FREE | NODE_MOVABLE)) continue;
      if (word_at(x.element) != element_kind_ || element_hash(x.element) != x.hash ||
          index_key_hash(element_key(x.element)) != x.key_hash)
        return false;
    }
    return true;
  }

  uint32_t new_node(addr_t e, uint32_t h) {
    ++count_;
    bool movable = in_current_block_region(e);
    Node x{e, h, index_key_hash(element_key(e)), NO_NODE, NO_NODE, movable ? NODE_MOVABLE : 0};
    uint32_t n;
    if (free_ == NO_NODE) {
      n = uint32_t(nodes_.size());
      nodes_.push_back(x);
    } else {
      n = free_;
      free_ = nodes_[n].next;
      nodes_[n] = x;
    }
    if (movable) movable_.push_back(n);
    return n;
  }

  // Mirrors the linking of node n after node prev (at the head of the slot
  // when NO_NODE).
  void link_node(uint32_t slot, uint32_t prev, uint32_t n) {
    uint32_t& before = prev == NO_NODE ? heads_[slot] : nodes_[prev].next;
    nodes_[n].prev = prev;
    nodes_[n].next = before;
    if (before != NO_NODE) nodes_[before].prev = n;
    before = n;
  }

  addr_t insertion_link(addr_t b, uint32_t h) {
    uint32_t slot = h & mask_;
    RunPlace place;
    if (!run_at_or_below(slot, h, &place)) return hash_slot(b, h);
    return nodes_[runs_[slot][place.chunk].runs[place.pos].last].element + 4;
  }

  // The run of the greatest hash not above h in the slot; false when every
  // run is above h.
  bool run_at_or_below(uint32_t slot, uint32_t h, RunPlace* place) const {
    const std::vector<RunChunk>& chunks = runs_[slot];
    auto c = std::upper_bound(chunks.begin(), chunks.end(), h,
                              [](uint32_t v, const RunChunk& k) { return v < k.first; });
    if (c == chunks.begin()) return false;
    --c;
    auto r = std::upper_bound(c->runs.begin(), c->runs.end(), h,
                              [](uint32_t v, const Run& k) { return v < k.hash; });
    place->chunk = size_t(c - chunks.begin());
    place->pos = size_t(r - c->runs.begin()) - 1;
    return true;
  }

  // Inserts the run just after `place`, or first in the slot when null.
  void insert_run(uint32_t slot, const RunPlace* place, Run run) {
    std::vector<RunChunk>& chunks = runs_[slot];
    if (chunks.empty()) {
      chunks.push_back({run.hash, {run}});
      return;
    }
    size_t c = place ? place->chunk : 0;
    std::vector<Run>& runs = chunks[c].runs;
    runs.insert(runs.begin() + (place ? std::ptrdiff_t(place->pos) + 1 : 0), run);
    chunks[c].first = runs.front().hash;
    if (runs.size() > RUN_CHUNK) {
      std::vector<Run> upper(runs.begin() + RUN_CHUNK / 2, runs.end());
      runs.resize(RUN_CHUNK / 2);
      uint32_t first = upper.front().hash;
      chunks.insert(chunks.begin() + std::ptrdiff_t(c) + 1, RunChunk{first, std::move(upper)});
    }
  }

  void erase_run(uint32_t slot, RunPlace place) {
    std::vector<RunChunk>& chunks = runs_[slot];
    std::vector<Run>& runs = chunks[place.chunk].runs;
    runs.erase(runs.begin() + std::ptrdiff_t(place.pos));
    if (runs.empty())
      chunks.erase(chunks.begin() + std::ptrdiff_t(place.chunk));
    else
      chunks[place.chunk].first = runs.front().hash;
  }

  void key_insert(uint32_t n) {
    if (2 * (size_t(count_) + 1) > keys_.size()) {
      std::vector<KeyEntry> old(keys_.size() * 2, KeyEntry{0, NO_NODE});
      old.swap(keys_);
      for (const KeyEntry& k : old)
        if (k.node != NO_NODE) key_place(k);
    }
    key_place(KeyEntry{nodes_[n].key_hash, n});
  }

  void key_place(KeyEntry k) {
    size_t m = keys_.size() - 1;
    size_t i = k.key_hash & m;
    while (keys_[i].node != NO_NODE) i = (i + 1) & m;
    keys_[i] = k;
  }

  // Empties entry i and moves up the entries after it that could no longer
  // be reached, so that probing needs no markers of deleted entries.
  void key_erase(size_t i) {
    size_t m = keys_.size() - 1;
    for (size_t j = (i + 1) & m; keys_[j].node != NO_NODE; j = (j + 1) & m) {
      size_t home = keys_[j].key_hash & m;
      bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      keys_[i] = keys_[j];
      i = j;
    }
    keys_[i].node = NO_NODE;
  }
};

namespace {

// The indices by structure kind and serial number, which do not move.
std::unordered_map<uint64_t, std::unique_ptr<HashIndex>> indices;
uint32_t seen_collections = 0;
size_t builds = 0;
HashIndex* last_used = nullptr;
uint64_t last_used_key = 0;

uint64_t index_key(const SetBlock* s) { return uint64_t(s->kind) << 32 | s->serial; }

// After a collection: the indices unused for IDLE_COLLECTIONS collections
// go. Those of dead structures go with them, so what the indices hold stays
// within what was live in the last few collection intervals.
void sweep(uint32_t now) {
  if (now < seen_collections) {
    indices.clear();  // storage was started afresh
  } else {
    for (auto it = indices.begin(); it != indices.end();) {
      if (now - it->second->valid_at > IDLE_COLLECTIONS)
        it = indices.erase(it);
      else
        ++it;
    }
  }
  seen_collections = now;
  last_used = nullptr;
}

void drop(uint64_t key) {
  indices.erase(key);
  if (last_used_key == key) last_used = nullptr;
}

}  // namespace

uint32_t index_key_hash(const Descriptor& d) {
  if (is_qualifier(d)) return uint32_t(bytes_hash(string_bytes(d), string_length(d), SEED_STRING));
  switch (d.tag) {
    case TAG_INTEGER:
      return uint32_t(mix(uint64_t(d.val) ^ (uint64_t(TAG_INTEGER) << 32)));
    case TAG_LARGE_INT:
      return large_key_hash(d.val);
    case TAG_REAL:
      return real_key_hash(d.val);
    case TAG_CSET:
      return uint32_t(bytes_hash(reinterpret_cast<const unsigned char*>(block<CsetBlock>(d.val)->bits),
                                 sizeof(CsetBlock::bits), SEED_CSET));
    case TAG_PROC: {
      const Descriptor& name = block<ProcBlock>(d.val)->name;
      if (!is_qualifier(name)) break;
      return uint32_t(bytes_hash(string_bytes(name), string_length(name), SEED_PROC));
    }
    case TAG_RECORD:
    case TAG_LIST:
    case TAG_SET:
    case TAG_TABLE:
    case TAG_COEXPR:
      // Equal only when the same block: the serial number, at the same place
      // in each, does not change when the block moves.
      return uint32_t(mix(uint64_t(d.tag) << 32 | word_at(d.val + 8)));
    default:
      break;
  }
  // Identity of a block that may move and has no serial number: one hash
  // for the kind.
  return uint32_t(mix(uint64_t(d.tag) << 32));
}

HashIndex* hash_index_of(addr_t blk, bool build) {
  const SetBlock* s = hashed_header(blk);
  if (too_short(s->size, s->mask)) return nullptr;
  uint32_t now = storage_stats.collections;
  if (now != seen_collections) sweep(now);
  uint64_t key = index_key(s);
  if (last_used && last_used_key == key && last_used->blk == blk) return last_used;
  HashIndex* x = nullptr;
  auto it = indices.find(key);
  if (it != indices.end()) {
    x = it->second.get();
    // Blocks move only in a collection.
    bool current = x->valid_at == now ? x->blk == blk : x->relink(blk);
    if (current) {
      x->valid_at = now;
    } else {
      indices.erase(it);
      x = nullptr;
    }
  }
  if (!x && build && long_enough(s)) {
    auto fresh = std::make_unique<HashIndex>();
    ++builds;
    if (fresh->build(blk)) {
      fresh->valid_at = now;
      x = fresh.get();
      indices[key] = std::move(fresh);
    }
  }
  last_used = x;
  last_used_key = key;
  return x;
}

addr_t hash_index_find(HashIndex* index, addr_t blk, const Descriptor& key, uint32_t h,
                       addr_t* link) {
  return index->find(blk, key, h, link);
}

void hash_index_insert(HashIndex* index, addr_t blk, addr_t element, addr_t link) {
  if (!index->insert(blk, element, link)) drop(index_key(hashed_header(blk)));
}

void hash_index_remove(HashIndex* index, addr_t blk, addr_t link) {
  if (!index->remove(blk, link)) drop(index_key(hashed_header(blk)));
}

void hash_index_drop(addr_t blk) {
  const SetBlock* s = hashed_header(blk);
  if (!too_short(s->size, s->mask)) drop(index_key(s));
}

void hash_index_clear() {
  indices.clear();
  last_used = nullptr;
  seen_collections = storage_stats.collections;
}

size_t hash_index_count() { return indices.size(); }
size_t hash_index_builds() { return builds; }

bool hash_index_agrees(addr_t blk) {
  HashIndex* x = hash_index_of(blk, false);
  return x && x->agrees(blk);
}

}  // namespace tarn
