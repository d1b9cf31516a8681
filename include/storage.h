// Storage regions and allocation.
#pragma once
#include <cstdint>

#include "blocks.h"

namespace tarn {

struct Region {
  uint32_t region_size;
  addr_t base;
  addr_t end;
  addr_t free;
  addr_t newer;
  addr_t older;
  addr_t collector_newer;
  addr_t collector_older;
};
static_assert(sizeof(Region) == 32);
inline Region* region(addr_t a) { return block<Region>(a); }

// Current (newest) regions of the two chains.
extern addr_t string_region;
extern addr_t block_region;

// The qualifier list: arena addresses of qualifiers, filled by the collector.
struct QualifierList {
  addr_t base;
  addr_t end;
  addr_t free;
};
extern QualifierList qualifier_list;

// Storage settings (bytes, except the two stack sizes, which are in words
// until start-up converts them).
struct StorageSettings {
  uint32_t string_size = 65000;
  uint32_t block_size = 65000;
  uint32_t qualifier_list_size = 5000;
  uint32_t coexpr_size = 2000;     // words; bytes after start-up conversion
  uint32_t main_stack_size = 10000;  // words; bytes after start-up conversion
  uint32_t stat_size = 20480;
  uint32_t stat_incr = 5120;
};
extern StorageSettings storage_settings;

constexpr uint32_t MAX_REGION_SIZE = 65535;

// The large storage mode, which TARNLARGE turns on: strings, blocks, regions
// and stacks may be as large as the arena allows, and the numeric settings
// accept values up to LARGE_SETTING_LIMIT, with larger defaults. Off, every
// limit of 65,535 bytes holds.
extern bool large_storage;
constexpr uint32_t LARGE_SETTING_LIMIT = 0x7FFFFFFF;
// The largest region of the large mode, and so its largest string, block or
// stack: 1 GiB less a byte, so that a variable reaches every word of a block.
constexpr uint32_t LARGE_MAX_REGION_SIZE = 0x3FFFFFFF;
inline uint32_t max_region_size() { return large_storage ? LARGE_MAX_REGION_SIZE : MAX_REGION_SIZE; }
// The defaults of the large mode: 1 MiB string and block regions, a main
// stack of 4,000,000 words and co-expression stacks of 16,384 words.
constexpr StorageSettings LARGE_DEFAULTS = {.string_size = 1u << 20,
                                           .block_size = 1u << 20,
                                           .coexpr_size = 16384,
                                           .main_stack_size = 4000000};
constexpr uint32_t DEFAULT_REGION_SIZE = 65000;
constexpr uint32_t MIN_REGION_SIZE = 5000;
// More co-expression blocks than this since the last collection: collect first.
constexpr uint32_t COEXPR_COLLECT_COUNT = 25;

// Storage statistics.
struct StorageStats {
  uint32_t string_total = 0;
  uint32_t block_total = 0;
  uint32_t static_total = 0;
  uint32_t collections = 0;
  uint32_t static_collections = 0;
  uint32_t string_collections = 0;
  uint32_t block_collections = 0;
  uint32_t coexprs_since_collection = 0;
};
extern StorageStats storage_stats;

// Serial counters.
extern uint32_t list_serial;
extern uint32_t set_serial;
extern uint32_t table_serial;
extern uint32_t coexpr_serial;

// The list of all co-expression blocks, newest first (through next_coexpr).
extern addr_t coexpr_list;

// What a collection is asked for.
enum CollectKind { COLLECT_NONE = 0, COLLECT_STATIC = 1, COLLECT_STRINGS = 2, COLLECT_BLOCKS = 3 };

// Collects so that the current region of the kind has at least `needed` free
// bytes, growing the chain if that is not enough. Returns false after
// recording the pending storage error. Before the program runs it fails.
bool garbage_collect(CollectKind kind, uint32_t needed);
// True once the interpreter is running and a collection may happen.
extern bool collection_allowed;

// Start-up set-up; ends the process with a start-up error on failure.
void init_storage(uint32_t icode_size);
// The icode area allocated by init_storage.
extern addr_t icode_area;

// Allocation routines: each returns 0 after recording the pending error.
addr_t alloc_string(addr_t chars, uint32_t n);
addr_t alloc_string_from(const char* chars, uint32_t n);  // host chars, copied after any collection
addr_t reserve_string(uint32_t n);
addr_t reserve_block(uint32_t n);
addr_t alloc_large_int(uint32_t n);
addr_t alloc_real(double x);
addr_t alloc_cset();
addr_t alloc_file(uint32_t stream, uint32_t status, const Descriptor& name);
addr_t alloc_list(uint32_t n);
addr_t alloc_list_block(uint32_t slot_count, uint32_t first_index, uint32_t used_count);
addr_t alloc_set_or_table(TypeCode kind);
addr_t alloc_segment(uint32_t n);
addr_t alloc_set_elem(const Descriptor& member, uint32_t hash);
addr_t alloc_table_elem();
addr_t alloc_table_elem_tv(addr_t table, const Descriptor& key, uint32_t hash);
addr_t alloc_substring_tv(uint32_t length, uint32_t position, const Descriptor& variable);
addr_t alloc_record(uint32_t field_count, addr_t constructor);
addr_t alloc_refresh(addr_t entry, uint32_t argument_count, uint32_t local_count);
addr_t alloc_coexpr();
addr_t alloc_activator_block();
void free_newest_block(addr_t blk);

// The region of the chain of the kind (COLLECT_STRINGS or COLLECT_BLOCKS)
// whose storage [base, end) holds the byte at a, or 0; found through an
// index by address rather than along the chain.
addr_t region_holding(CollectKind kind, addr_t a);

// Grows a chain by a new region able to hold n bytes; false if none could be
// made. Used by the collector after it has compacted.
bool grow_region_chain(CollectKind kind, uint32_t n);

// What the collector needs from the co-expression code, which installs both
// hooks (either may be null). The first shows the roots that a co-expression
// keeps outside its block while it is not running: its root chain, kept with
// its native context (the running one's is root_chain, a root of the
// interpreter state). The second is called with each unreachable
// co-expression block just before the collector frees it, so that what else
// belongs to it (its native stack) goes with it.
class RootVisitor;
extern void (*coexpr_roots_hook)(addr_t coexpr, RootVisitor& v);
extern void (*release_coexpr_hook)(addr_t coexpr);

}  // namespace tarn
