// Block layouts. Every struct mirrors the documented layout field by field,
// with 32-bit addresses, and its size is checked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "descriptor.h"

namespace tarn {

struct LargeIntBlock {
  uint32_t kind;  // TC_LARGE_INT
  uint32_t block_size;
  uint32_t msd_index;
  uint32_t lsd_index;
  uint16_t sign;
  uint16_t digits[1];  // n of them, most significant first
};
static_assert(offsetof(LargeIntBlock, digits) == 18);
inline uint32_t large_int_size(uint32_t n) { return (18 + 2 * n + 3) & ~3u; }

struct RealBlock {
  uint32_t kind;  // TC_REAL
  uint32_t value_words[2];  // an IEEE double, at byte 4 (not 8-aligned)
};
static_assert(sizeof(RealBlock) == 12);
double real_value(addr_t blk);
void set_real_value(addr_t blk, double x);

struct CsetBlock {
  uint32_t kind;  // TC_CSET
  int32_t size;   // -1 until counted
  uint16_t bits[16];
};
static_assert(sizeof(CsetBlock) == 40);
inline bool cset_has(const CsetBlock* c, unsigned ch) { return (c->bits[ch >> 4] >> (ch & 15)) & 1; }
inline void cset_add(CsetBlock* c, unsigned ch) { c->bits[ch >> 4] |= uint16_t(1u << (ch & 15)); }

struct FileBlock {
  uint32_t kind;  // TC_FILE
  uint32_t stream;  // index into the stream table, 0 when closed
  uint32_t status;
  Descriptor name;
};
static_assert(sizeof(FileBlock) == 20);

struct ProcBlock {
  uint32_t kind;  // TC_PROC
  uint32_t block_size;
  uint32_t entry;  // code address; for built-ins an index into the native routine table
  int32_t param_count;
  int32_t dynamic_count;  // -1 built-in, -2 record constructor
  int32_t static_count;   // record number for constructors; -1 for undereferenced built-ins
  uint32_t first_static;  // record serial counter for constructors
  Descriptor name;
  Descriptor local_names[1];
};
static_assert(offsetof(ProcBlock, local_names) == 36);
constexpr uint32_t PROC_BLOCK_BASE = 36;
constexpr int32_t DYN_BUILTIN = -1;
constexpr int32_t DYN_RECORD = -2;

struct RecordBlock {
  uint32_t kind;  // TC_RECORD
  uint32_t block_size;
  uint32_t serial;
  addr_t constructor;
  Descriptor fields[1];
};
static_assert(offsetof(RecordBlock, fields) == 16);
inline uint64_t record_block_size(uint64_t field_count) {
  return offsetof(RecordBlock, fields) + sizeof(Descriptor) * field_count;
}

struct ListBlock {
  uint32_t kind;  // TC_LIST
  uint32_t size;
  uint32_t serial;
  addr_t first_block;
  addr_t last_block;
};
static_assert(sizeof(ListBlock) == 20);

struct ListElemBlock {
  uint32_t kind;  // TC_LIST_ELEM
  uint32_t block_size;
  addr_t prev_block;
  addr_t next_block;
  uint32_t slot_count;
  uint32_t first_index;
  uint32_t used_count;
  Descriptor slots[1];
};
static_assert(offsetof(ListElemBlock, slots) == 28);
inline uint64_t list_elem_block_size(uint64_t slot_count) {
  return offsetof(ListElemBlock, slots) + sizeof(Descriptor) * slot_count;
}

constexpr int HASH_SEGMENT_COUNT = 6;

struct SetBlock {
  uint32_t kind;  // TC_SET
  uint32_t size;
  uint32_t serial;
  uint32_t mask;
  addr_t segments[HASH_SEGMENT_COUNT];
};
static_assert(sizeof(SetBlock) == 40);

struct TableBlock {
  uint32_t kind;  // TC_TABLE
  uint32_t size;
  uint32_t serial;
  uint32_t mask;
  addr_t segments[HASH_SEGMENT_COUNT];
  Descriptor default_value;
};
static_assert(sizeof(TableBlock) == 48);

struct SegmentBlock {
  uint32_t kind;  // TC_HASH_SEGMENT
  uint32_t block_size;
  addr_t slots[1];
};
static_assert(offsetof(SegmentBlock, slots) == 8);
inline uint64_t segment_block_size(uint64_t slot_count) {
  return offsetof(SegmentBlock, slots) + sizeof(addr_t) * slot_count;
}

struct SetElemBlock {
  uint32_t kind;  // TC_SET_ELEM
  addr_t chain;
  uint32_t hash;
  Descriptor member;
};
static_assert(sizeof(SetElemBlock) == 20);

struct TableElemBlock {
  uint32_t kind;  // TC_TABLE_ELEM
  addr_t chain;
  uint32_t hash;
  Descriptor key;
  Descriptor value;
};
static_assert(sizeof(TableElemBlock) == 28);

// Same size and shape as a table element, so assignment can turn it into one.
struct TableElemTvBlock {
  uint32_t kind;  // TC_TABLE_ELEM_TV
  addr_t table;   // where a table element has its chain
  uint32_t hash;
  Descriptor key;
  Descriptor value;
};
static_assert(sizeof(TableElemTvBlock) == sizeof(TableElemBlock));

struct SubstringTvBlock {
  uint32_t kind;  // TC_SUBSTRING_TV
  uint32_t length;
  uint32_t position;
  Descriptor variable;
};
static_assert(sizeof(SubstringTvBlock) == 20);

struct RefreshBlock {
  uint32_t kind;  // TC_REFRESH
  uint32_t block_size;
  addr_t entry;
  uint32_t local_count;
  uint32_t frame_image[10];
  Descriptor descriptors[1];  // the procedure and its arguments, then the locals
};
static_assert(offsetof(RefreshBlock, descriptors) == 56);
inline uint64_t refresh_block_size(uint64_t descriptor_count) {
  return offsetof(RefreshBlock, descriptors) + sizeof(Descriptor) * descriptor_count;
}

// Lives in the machine heap (the main one at the base of the main stack).
struct CoexprBlock {
  uint32_t kind;  // TC_COEXPR
  uint32_t result_count;
  uint32_t serial;
  addr_t next_coexpr;
  // saved interpreter state
  addr_t saved_proc_frame;
  addr_t saved_expr_frame;
  addr_t saved_gen_frame;
  addr_t saved_root_chain;
  addr_t saved_arg_base;
  addr_t saved_ipc;
  int32_t saved_interp_depth;
  addr_t saved_stack_top;
  addr_t transmit_target;
  Descriptor refresh;
  addr_t activators;
  uint32_t machine_context[15];
};
static_assert(sizeof(CoexprBlock) == 124);
constexpr uint32_t COEXPR_STACK_START = 124;

struct ExternalBlock {
  uint32_t kind;  // TC_EXTERNAL
  uint32_t block_size;
  uint32_t data[1];
};

// Not a typed block: a run-length compressed stack of activators, 206 bytes.
#pragma pack(push, 1)
struct ActivatorEntry {
  uint32_t times;
  addr_t activator;
};
constexpr int ACTIVATOR_ENTRIES = 25;
struct ActivatorBlock {
  uint16_t count;
  addr_t older;
  ActivatorEntry entries[ACTIVATOR_ENTRIES];
};
#pragma pack(pop)
static_assert(sizeof(ActivatorBlock) == 206);

// Collector tables, indexed by type code. -1 marks a kind to which a column
// does not apply.
struct CollectorRow {
  int32_t block_size;       // 0: held in block_size
  int32_t first_desc;       // byte offset of the first descriptor; 0: none
  int32_t first_pointer;    // byte offset of the first pointer field; 0: none
  int32_t pointer_count;    // 0: every word from the first to the block's end
};
extern const CollectorRow collector_table[TYPE_CODE_COUNT];

// Size in bytes of the block at blk, from the tables or its block_size word.
uint32_t block_size_of(addr_t blk);

}  // namespace tarn
