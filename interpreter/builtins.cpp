// The built-in functions and operators: procedure blocks in static data,
// the table of native routines their entries index, and lookup by name.
#include "builtins.h"

#include <cstring>
#include <vector>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "invoke.h"
#include "operators.h"
#include "opcodes.h"
#include "routine.h"

namespace tarn {

namespace {

// The routine of an entry outside the routine table (entry 0 is reserved
// for it, so that a zeroed entry reaches it too).
int unavailable_routine(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace

const BuiltinDef builtin_defs[] = {
#define BUILTIN(name, parameters, undereferenced, generator, routine) \
  {name, parameters, undereferenced, generator, routine},
#include "builtins.def"
#undef BUILTIN
};
const int builtin_count = sizeof builtin_defs / sizeof builtin_defs[0];
// An entry added to or removed from builtins.def must be matched by a new count here, or the build
// stops.
static_assert(sizeof builtin_defs / sizeof builtin_defs[0] == 96);

namespace {

// Slot 0 is filled from the start and routines are only appended, so an index stored in a
// procedure block stays valid; the first one registered gets 1.
std::vector<Routine> routines = {unavailable_routine};

struct NameEntry {
  addr_t name;  // NUL-terminated, in static data
  addr_t block;
};
std::vector<NameEntry> function_table;
// Static storage starts at zero, so an opcode that init_builtins gives no block reads as 0.
addr_t operator_blocks[OPCODE_LIMIT];

// Builds the block through which a native routine is called like a procedure. DYN_BUILTIN in
// dynamic_count tells the call path that entry is an index for routine_at, not a code address. A
// negative static_count makes the direct call path leave variable arguments undereferenced.
addr_t make_builtin_block(const char* name, int32_t param_count, int32_t static_count,
                          Routine routine) {
  addr_t blk = static_alloc(PROC_BLOCK_BASE);
  ProcBlock* p = block<ProcBlock>(blk);
  p->kind = TC_PROC;
  p->block_size = PROC_BLOCK_BASE;
  p->entry = register_routine(routine);
  p->param_count = param_count;
  p->dynamic_count = DYN_BUILTIN;
  p->static_count = static_count;
  p->first_static = 0;
  uint32_t n = uint32_t(std::strlen(name));
  p->name = make_string(n, static_text(name, n));
  return blk;
}

const char* name_of(const NameEntry& e) { return reinterpret_cast<const char*>(host_ptr(e.name)); }

// Shell sort by name in byte order.
void sort_function_table() {
  // For 96 names the gaps run 48, 24, 12, 6, 3, 1; the last pass is a plain insertion sort, which
  // leaves the table fully ordered.
  size_t n = function_table.size();
  for (size_t gap = n / 2; gap > 0; gap /= 2)
    for (size_t i = gap; i < n; ++i)
      for (size_t j = i; j >= gap && std::strcmp(name_of(function_table[j - gap]),
                                                 name_of(function_table[j])) > 0;
           j -= gap)
        std::swap(function_table[j - gap], function_table[j]);
}

}  // namespace

// Stays 0, the index of unavailable_routine, until init_builtins sets it.
uint32_t record_constructor_routine = 0;

Routine routine_at(uint32_t index) {
  return index < routines.size() ? routines[index] : unavailable_routine;
}

// Does not look for duplicates: registering a routine twice yields two indexes.
uint32_t register_routine(Routine r) {
  routines.push_back(r);
  return uint32_t(routines.size() - 1);
}

void init_builtins() {
  // A filled table means the work is done; a repeated call would enter each function twice.
  if (!function_table.empty()) return;
  for (const BuiltinDef& d : builtin_defs) {
    addr_t blk = make_builtin_block(d.name, d.param_count, d.undereferenced ? -1 : 0, d.routine);
    function_table.push_back({block<ProcBlock>(blk)->name.val, blk});
  }
  // find_builtin searches by halves and depends on this order.
  sort_function_table();
  for (int op = FIRST_OPERATOR; op < OPERATOR_LIMIT; ++op)
    operator_blocks[op] = make_builtin_block(operator_symbol(op), operator_info[op].arg_count, 0,
                                             operator_routine(op));
  operator_blocks[OP_SCAN_END] = make_builtin_block(operator_symbol(OP_SCAN_END), 1, 0, operator_routine(OP_SCAN_END));
  operator_blocks[OP_FIELD_REF] = make_builtin_block(".", 2, 0, operator_routine(OP_FIELD_REF));
  operator_blocks[OP_LIMIT_START] = make_builtin_block("\\", 2, 0, limit_routine);
  record_constructor_routine = register_routine(record_constructor);
}

uint32_t function_table_size() { return uint32_t(function_table.size()); }
addr_t function_table_name(uint32_t i) { return function_table[i].name; }

// Binary search over the half-open range [lo, hi): with 96 entries the first probe is 48. Both
// this comparison and the sort's strcmp order bytes as unsigned, so they agree. Returns 0 for an
// unknown name.
addr_t find_builtin(std::string_view name) {
  size_t lo = 0, hi = function_table.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    std::string_view m = name_of(function_table[mid]);
    int c = name.compare(m);
    if (c == 0) return function_table[mid].block;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return 0;
}

addr_t operator_block(int opcode) {
  return opcode >= 0 && opcode < OPCODE_LIMIT ? operator_blocks[opcode] : 0;
}

}  // namespace tarn
