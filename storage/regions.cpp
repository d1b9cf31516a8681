// Storage regions: start-up set-up, the two chains of regions and their
// growth by a new region.
#include <algorithm>

#include "errors.h"
#include "frames.h"
#include "storage.h"
#include "storage_internal.h"

namespace tarn {

addr_t string_region = 0;
addr_t block_region = 0;
QualifierList qualifier_list = {};
StorageSettings storage_settings;
addr_t icode_area = 0;

namespace {

// A region descriptor and its storage, with all links null; 0 when the
// machine heap refuses either.
addr_t make_region(uint32_t size) {
  addr_t desc = heap_alloc(sizeof(Region));
  if (!desc) return 0;
  addr_t base = heap_alloc(size);
  if (!base) {
    heap_free(desc);
    return 0;
  }
  *region(desc) = Region{size, base, base + size, base, 0, 0, 0, 0};
  return desc;
}

addr_t& current_region(CollectKind kind) {
  return kind == COLLECT_STRINGS ? string_region : block_region;
}

}  // namespace

void init_storage(uint32_t icode_size) {
  init_arena();  // the heap lives in the arena; repeated calls do nothing
  if (icode_size > MAX_REGION_SIZE) startup_error(nullptr, "icode file too large");
  icode_area = heap_alloc(icode_size);
  if (!icode_area) startup_error(nullptr, "insufficient memory for icode");

  string_region = make_region(storage_settings.string_size);
  if (!string_region) startup_error(nullptr, "insufficient memory for string region");
  block_region = make_region(storage_settings.block_size);
  if (!block_region) startup_error(nullptr, "insufficient memory for block region");

  uint32_t qsize = storage_settings.qualifier_list_size;
  addr_t qbase = heap_alloc(qsize);
  if (!qbase) startup_error(nullptr, "insufficient memory for qualifier list");
  qualifier_list = QualifierList{qbase, qbase + qsize, qbase};
}

addr_t region_with_room(addr_t current, uint32_t n) {
  if (region_room(current) >= n) return current;
  for (addr_t r = region(current)->older; r; r = region(r)->older)
    if (region_room(r) >= n) return r;
  // The current region is the newest, so this finds nothing today; it keeps
  // the search complete should a region other than the newest become current.
  for (addr_t r = region(current)->newer; r; r = region(r)->newer)
    if (region_room(r) >= n) return r;
  return 0;
}

// Records no pending error: the collector, which knows whether its qualifier
// list overflowed, records 304, 306 or 307 when this fails.
bool grow_region_chain(CollectKind kind, uint32_t n) {
  if (n > MAX_REGION_SIZE) return false;
  const uint32_t minimum = std::max(n, MIN_REGION_SIZE);
  uint32_t size = n > DEFAULT_REGION_SIZE ? MAX_REGION_SIZE : DEFAULT_REGION_SIZE;

  addr_t desc = heap_alloc(sizeof(Region));
  if (!desc) return false;
  addr_t base;
  while (!(base = heap_alloc(size))) {
    // Halve towards the request, so a nearly exhausted heap still yields
    // the largest region it can grant.
    size = (size + n) / 2 - 1;
    if (size < minimum) {
      heap_free(desc);
      return false;
    }
  }

  addr_t& current = current_region(kind);
  *region(desc) = Region{size, base, base + size, base, 0, current, 0, current};
  region(current)->newer = desc;
  region(current)->collector_newer = desc;
  current = desc;
  return true;
}

namespace {
addr_t test_main_stack = 0;
}  // namespace

void make_main_stack_for_tests(uint32_t bytes) {
  if (test_main_stack) heap_free(test_main_stack);
  test_main_stack = heap_alloc(std::max<uint32_t>(bytes, sizeof(CoexprBlock)));
  if (!test_main_stack) system_error("no main stack for tests");
  CoexprBlock* m = block<CoexprBlock>(test_main_stack);
  m->kind = TC_COEXPR;
  m->result_count = 1;
  m->serial = 1;
  m->refresh = NULL_DESC;
  main_stack_base = test_main_stack;
  main_stack_bytes = bytes;
  main_stack_limit = test_main_stack + bytes;
  main_coexpr = current_coexpr = test_main_stack;
  stack_top = test_main_stack + COEXPR_STACK_START - 4;
  expr_frame = gen_frame = proc_frame = arg_base = 0;
}

void reset_storage_for_tests() {
  drop_roots_into_regions();
  if (test_main_stack) {
    heap_free(test_main_stack);
    test_main_stack = 0;
    main_stack_base = main_stack_limit = 0;
    main_stack_bytes = 0;
    main_coexpr = current_coexpr = 0;
    stack_top = expr_frame = gen_frame = proc_frame = arg_base = 0;
  }
  for (addr_t* chain : {&string_region, &block_region}) {
    // The current region is the newest; everything else is reached by older.
    for (addr_t r = *chain; r;) {
      addr_t older = region(r)->older;
      heap_free(region(r)->base);
      heap_free(r);
      r = older;
    }
    *chain = 0;
  }
  if (qualifier_list.base) heap_free(qualifier_list.base);
  qualifier_list = {};
  if (icode_area) heap_free(icode_area);
  icode_area = 0;

  for (addr_t c = coexpr_list; c;) {
    CoexprBlock* cb = block<CoexprBlock>(c);
    for (addr_t a = cb->activators; a;) {
      addr_t older = block<ActivatorBlock>(a)->older;
      heap_free(a);
      a = older;
    }
    addr_t next = cb->next_coexpr;
    heap_free(c);
    c = next;
  }
  coexpr_list = 0;

  storage_settings = StorageSettings{};
  storage_stats = StorageStats{};
  forget_reservations();
  list_serial = set_serial = table_serial = 1;
  coexpr_serial = 2;
  collection_allowed = false;
  gc_stress = GC_STRESS_BUILD;
}

}  // namespace tarn
