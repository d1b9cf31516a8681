// What the unit tests need of the storage manager and the production
// binaries do not: a main stack without a loaded program, and the return of
// all storage to its state before start-up.
#include <algorithm>

#include "../../storage/storage_internal.h"
#include "arena.h"
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "hash_index.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

namespace {

addr_t test_main_stack = 0;

// Empties every root that points into the regions, which the reset is about
// to free: a later test's regions may reuse the addresses.
class RootDropper : public RootVisitor {
 public:
  void arena_root(addr_t d) override { drop(desc_at(d)); }
  void native_root(Descriptor* d) override { drop(*d); }
  void value_root(const Descriptor&) override {}

 private:
  static bool in_regions(addr_t a) {
    for (addr_t chain : {string_region, block_region})
      for (addr_t r = chain; r; r = region(r)->older)
        if (a >= region(r)->base && a < region(r)->end) return true;
    return false;
  }
  static void drop(Descriptor& d) {
    if (is_qualifier(d) && in_regions(d.val))
      d = make_string(0, 0);
    else if (is_pointer(d) && in_regions(d.val))
      d = NULL_DESC;
  }
};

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
  RootDropper dropper;
  for_each_root(dropper);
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
  // Serials and the collection count start again: no index may outlive them.
  hash_index_clear();
}

}  // namespace tarn
