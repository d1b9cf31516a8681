// The built-in functions and operators: procedure blocks in static data,
// the table of native routines their entries index, and lookup by name.
#include "builtins.h"

#include <cstring>
#include <vector>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "image.h"
#include "invoke.h"
#include "operators.h"
#include "opcodes.h"

namespace tarn {

namespace {

// A function whose routine is not in this build yet.
int unavailable_routine(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace

// Parameter counts: -1 takes any number of arguments, -2 at least one.
const BuiltinDef builtin_defs[] = {
    {"FreeSpace", 1, false, nullptr}, {"GetSpace", 1, false, nullptr},
    {"InPort", 1, false, nullptr},    {"Int86", 1, false, nullptr},
    {"OutPort", 2, false, nullptr},   {"Peek", 2, false, nullptr},
    {"Poke", 2, false, nullptr},      {"abs", 1, false, nullptr},
    {"acos", 1, false, nullptr},      {"any", 4, false, nullptr},
    {"args", 1, false, fn_args},      {"asin", 1, false, nullptr},
    {"atan", 2, false, nullptr},      {"bal", 6, false, nullptr},
    {"callout", -1, false, nullptr},  {"center", 3, false, nullptr},
    {"char", 1, false, nullptr},      {"chdir", 1, false, nullptr},
    {"close", 1, false, nullptr},     {"collect", 2, false, fn_collect},
    {"copy", 1, false, nullptr},      {"cos", 1, false, nullptr},
    {"cset", 1, false, nullptr},      {"delete", 2, false, nullptr},
    {"detab", -2, false, nullptr},    {"display", 2, false, nullptr},
    {"dtor", 1, false, nullptr},      {"entab", -2, false, nullptr},
    {"errorclear", 0, false, fn_errorclear}, {"exit", 1, false, nullptr},
    {"exp", 1, false, nullptr},       {"find", 4, false, nullptr},
    {"flush", 1, false, nullptr},     {"function", 0, false, fn_function},
    {"get", 1, false, nullptr},       {"getch", 0, false, nullptr},
    {"getche", 0, false, nullptr},    {"getenv", 1, false, nullptr},
    {"iand", 2, false, nullptr},      {"icom", 1, false, nullptr},
    {"image", 1, false, fn_image},     {"insert", 3, false, nullptr},
    {"integer", 1, false, nullptr},   {"ior", 2, false, nullptr},
    {"ishift", 2, false, nullptr},    {"ixor", 2, false, nullptr},
    {"kbhit", 0, false, nullptr},     {"key", 1, false, nullptr},
    {"left", 3, false, nullptr},      {"list", 2, false, nullptr},
    {"log", 2, false, nullptr},       {"many", 4, false, nullptr},
    {"map", 3, false, nullptr},       {"match", 4, false, nullptr},
    {"member", 2, false, nullptr},    {"move", 1, false, nullptr},
    {"name", 1, true, nullptr},       {"numeric", 1, false, nullptr},
    {"open", 2, false, nullptr},      {"ord", 1, false, nullptr},
    {"pop", 1, false, nullptr},       {"pos", 1, false, nullptr},
    {"proc", 2, false, nullptr},      {"pull", 1, false, nullptr},
    {"push", 2, false, nullptr},      {"put", 2, false, nullptr},
    {"read", 1, false, nullptr},      {"reads", 2, false, nullptr},
    {"real", 1, false, nullptr},      {"remove", 1, false, nullptr},
    {"rename", 2, false, nullptr},    {"repl", 2, false, nullptr},
    {"reverse", 1, false, nullptr},   {"right", 3, false, nullptr},
    {"rtod", 1, false, nullptr},      {"runerr", -2, false, fn_runerr},
    {"seek", 2, false, nullptr},      {"seq", 2, false, nullptr},
    {"set", 1, false, nullptr},       {"sin", 1, false, nullptr},
    {"sort", 2, false, nullptr},      {"sortf", 2, false, nullptr},
    {"sqrt", 1, false, nullptr},      {"stop", -1, false, fn_stop},
    {"string", 1, false, nullptr},    {"system", 1, false, nullptr},
    {"tab", 1, false, nullptr},       {"table", 1, false, nullptr},
    {"tan", 1, false, nullptr},       {"trim", 2, false, nullptr},
    {"type", 1, false, nullptr},      {"upto", 4, false, nullptr},
    {"variable", 1, false, nullptr},  {"where", 1, false, nullptr},
    {"write", -1, false, fn_write},    {"writes", -1, false, fn_writes},
};
const int builtin_count = sizeof builtin_defs / sizeof builtin_defs[0];
static_assert(sizeof builtin_defs / sizeof builtin_defs[0] == 96);

namespace {

std::vector<Routine> routines = {unavailable_routine};

struct NameEntry {
  addr_t name;  // NUL-terminated, in static data
  addr_t block;
};
std::vector<NameEntry> function_table;
addr_t operator_blocks[OPCODE_LIMIT];

addr_t make_builtin_block(const char* name, int32_t param_count, int32_t static_count,
                          Routine routine) {
  addr_t blk = static_alloc(PROC_BLOCK_BASE);
  ProcBlock* p = block<ProcBlock>(blk);
  p->kind = TC_PROC;
  p->block_size = PROC_BLOCK_BASE;
  p->entry = routine ? register_routine(routine) : 0;
  p->param_count = param_count;
  p->dynamic_count = DYN_BUILTIN;
  p->static_count = static_count;
  p->first_static = 0;
  uint32_t n = uint32_t(std::strlen(name));
  p->name = make_string(n, static_text(name, n));
  return blk;
}

// The routine a subsystem's table gives for the function, or null.
Routine subsystem_routine(const char* name) {
  for (const NamedRoutine* table :
       {numeric_functions, string_functions, structure_functions, hashed_functions, reflection_functions,
        system_functions})
    for (const NamedRoutine* r = table; r->name; ++r)
      if (std::strcmp(r->name, name) == 0) return r->routine;
  return nullptr;
}

const char* name_of(const NameEntry& e) { return reinterpret_cast<const char*>(host_ptr(e.name)); }

// Shell sort by name in byte order.
void sort_function_table() {
  size_t n = function_table.size();
  for (size_t gap = n / 2; gap > 0; gap /= 2)
    for (size_t i = gap; i < n; ++i)
      for (size_t j = i; j >= gap && std::strcmp(name_of(function_table[j - gap]),
                                                 name_of(function_table[j])) > 0;
           j -= gap)
        std::swap(function_table[j - gap], function_table[j]);
}

// Operand counts of the operators, by opcode.
int operator_arity(int opcode) {
  switch (opcode) {
    case OP_BANG: case OP_COMPL: case OP_NEG: case OP_NONNULL: case OP_NULL:
    case OP_NUMBER: case OP_RANDOM: case OP_REFRESH: case OP_SIZE: case OP_TABMAT:
    case OP_VALUE:
      return 1;
    case OP_SECT: case OP_TOBY:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

uint32_t record_constructor_routine = 0;

Routine routine_at(uint32_t index) {
  return index < routines.size() ? routines[index] : unavailable_routine;
}

uint32_t register_routine(Routine r) {
  routines.push_back(r);
  return uint32_t(routines.size() - 1);
}

void init_builtins() {
  if (!function_table.empty()) return;
  for (const BuiltinDef& d : builtin_defs) {
    addr_t blk = make_builtin_block(d.name, d.param_count, d.undereferenced ? -1 : 0,
                                    d.routine ? d.routine : subsystem_routine(d.name));
    function_table.push_back({block<ProcBlock>(blk)->name.val, blk});
  }
  sort_function_table();
  for (int op = 1; op <= 44; ++op)
    operator_blocks[op] =
        make_builtin_block(operator_symbol(op), operator_arity(op), 0, operator_routine(op));
  operator_blocks[OP_SCAN_END] = make_builtin_block("escan", 1, 0, operator_routine(OP_SCAN_END));
  operator_blocks[OP_FIELD_REF] = make_builtin_block(".", 2, 0, operator_routine(OP_FIELD_REF));
  operator_blocks[OP_LIMIT_START] = make_builtin_block("\\", 2, 0, limit_routine);
  record_constructor_routine = register_routine(record_constructor);
}

uint32_t function_table_size() { return uint32_t(function_table.size()); }
addr_t function_table_name(uint32_t i) { return function_table[i].name; }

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
