// What images, the traceback and display may follow: blocks that are whole
// and of their kind, and frame links that descend on the running
// co-expression's stack.
#include <cstddef>

#include "blocks.h"
#include "coexpr.h"
#include "diagnostics_internal.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "storage.h"

namespace tarn {

namespace {

// The smallest block of the kinds whose size is in their size word: the
// header before the first digit, name or slot.
constexpr uint32_t LARGE_INT_HEADER = offsetof(LargeIntBlock, digits);
constexpr uint32_t RECORD_HEADER = offsetof(RecordBlock, fields);
constexpr uint32_t LIST_ELEM_HEADER = offsetof(ListElemBlock, slots);
constexpr uint32_t REFRESH_HEADER = offsetof(RefreshBlock, descriptors);
constexpr uint32_t SIZE_WORD_HEADER = 8;  // kind and size words

uint32_t header_size(uint32_t kind) {
  switch (kind) {
    case TC_LARGE_INT: return LARGE_INT_HEADER;
    case TC_PROC: return PROC_BLOCK_BASE;
    case TC_RECORD: return RECORD_HEADER;
    case TC_LIST_ELEM: return LIST_ELEM_HEADER;
    case TC_REFRESH: return REFRESH_HEADER;
    default: return SIZE_WORD_HEADER;
  }
}

// What a block's header says of its own contents agrees with its size.
bool consistent(addr_t blk, uint32_t kind, uint32_t size) {
  switch (kind) {
    case TC_LARGE_INT: {
      const LargeIntBlock* b = block<LargeIntBlock>(blk);
      return b->msd_index <= b->lsd_index &&
             LARGE_INT_HEADER + 2 * (uint64_t(b->lsd_index) + 1) <= size;
    }
    case TC_PROC: return sound_name(block<ProcBlock>(blk)->name);
    case TC_FILE: return sound_name(block<FileBlock>(blk)->name);
    case TC_RECORD: return (size - RECORD_HEADER) % sizeof(Descriptor) == 0;
    case TC_LIST_ELEM: {
      const ListElemBlock* e = block<ListElemBlock>(blk);
      return size == list_elem_block_size(e->slot_count) && e->used_count <= e->slot_count &&
             (e->slot_count == 0 || e->first_index < e->slot_count);
    }
    case TC_REFRESH: return (size - REFRESH_HEADER) % sizeof(Descriptor) == 0;
    default: return true;
  }
}

bool in_block_regions(addr_t blk, uint64_t end) {
  const addr_t r = region_holding(COLLECT_BLOCKS, blk);
  return r && end <= region(r)->free;
}

// Where blocks lie: the block regions, the code area (procedure blocks and
// constants) and static data. Static data lies below the machine heap, up to
// where the next static allocation would go; an allocation of no bytes
// gives that place and takes nothing.
bool in_block_home(addr_t blk, uint64_t end) {
  if (in_block_regions(blk, end)) return true;
  if (blk >= program.code && end <= program.code_end) return true;
  return end <= static_data_end();
}

}  // namespace

bool sound_name(const Descriptor& s) {
  return is_qualifier(s) && string_length(s) <= max_region_size();
}

bool sound_block(addr_t blk, uint32_t kind) {
  if (blk == 0 || blk % 4 != 0 || kind >= uint32_t(TYPE_CODE_COUNT)) return false;
  if (word_at(blk) != kind) return false;
  if (kind == TC_COEXPR) return uint64_t(blk) + sizeof(CoexprBlock) <= uint64_t(UINT32_MAX) + 1;
  const int32_t fixed = collector_table[kind].block_size;
  if (fixed < 0) return false;
  const uint32_t size = fixed > 0 ? uint32_t(fixed) : word_at(blk + 4);
  if (size < header_size(kind) || !in_block_home(blk, uint64_t(blk) + size)) return false;
  return consistent(blk, kind, size);
}

bool sound_value(const Descriptor& d) {
  if (!is_typed_value(d)) return true;
  const uint32_t code = type_code(d);
  const bool has_block =
      code < uint32_t(TYPE_CODE_COUNT) && (collector_table[code].block_size >= 0 || code == TC_COEXPR);
  if (!has_block) return true;
  if (!sound_block(block_of(d), code)) return false;
  return code != TC_RECORD || sound_block(block<RecordBlock>(block_of(d))->constructor, TC_PROC);
}

std::vector<ActiveCall> active_calls(const char* who) {
  const addr_t start = current_coexpr + COEXPR_STACK_START;
  std::vector<ActiveCall> calls;
  addr_t below = eval_stack_limit();
  for (addr_t pf = proc_frame; pf;) {
    if (!frame_link_sound(pf, start, below, sizeof(ProcFrame))) system_error(who);
    const ProcFrame* f = block<ProcFrame>(pf);
    const uint64_t arg_bytes = sizeof(Descriptor) * (uint64_t(f->arg_count) + 1);
    if (arg_bytes > pf - start) system_error(who);
    calls.push_back({pf, addr_t(pf - arg_bytes)});
    below = pf;
    pf = f->saved_proc_frame;
  }
  return calls;
}

}  // namespace tarn
