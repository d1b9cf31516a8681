// Storage regions and allocation: where requests are served, how chains
// grow, what each allocation routine puts in its block, the pending storage
// errors, static allocation and the release of the newest block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../storage/storage_internal.h"
#include "arena.h"
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "storage.h"

namespace tarn {
namespace {

::testing::AssertionResult IsDesc(const Descriptor& d, uint32_t tag, uint32_t val) {
  if (d.tag == tag && d.val == val) return ::testing::AssertionSuccess();
  // The longest message is 72 characters with eight digits in all four numbers, so 80 bytes hold
  // it and its terminator. Widening the format means counting again, since snprintf would cut the
  // text short.
  char text[80];
  std::snprintf(text, sizeof text, "tag 0x%08X, val 0x%X instead of tag 0x%08X, val 0x%X", d.tag,
                d.val, tag, val);
  return ::testing::AssertionFailure() << text;
}

// Fresh storage per test, with a main stack so that collections may run
// unless a test says otherwise. Collections reclaim what is not kept.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limit has to be read before fresh(), which sets the heap limit from this saved value;
    // the other way round the heap would get the member's initial zero.
    saved_heap_limit_ = heap_limit();
    fresh();
  }

  // Storage, settings and the pending error are global, so a test that lowers the heap limit or
  // leaves an error pending must not pass either on to the next test.
  void TearDown() override { fresh(); }

  // Back to the state before init_storage, for each row of a table too.
  void fresh() {
    heap_set_limit(saved_heap_limit_);
    reset_storage_for_tests();
    // reset_storage_for_tests() does not clear the pending error, so its number, value and flag
    // are set back here. Otherwise a row expecting no error could see the one left by the row
    // before it.
    error_state.pending_number = 0;
    error_state.pending_value = NULL_DESC;
    error_state.pending_has_value = false;
  }

  // Sets storage up in the order it needs: the settings first, because init_storage() builds the
  // regions from them, then the main stack, then the two flags. The flags come last because the
  // reset turns collection off and puts stress back to the build's default. Call it once after
  // each fresh(), as the table tests do at the top of their loops.
  void start(uint32_t string_size = 65000, uint32_t block_size = 65000) {
    storage_settings.string_size = string_size;
    storage_settings.block_size = block_size;
    storage_settings.qualifier_list_size = 400;
    storage_settings.coexpr_size = 800;  // bytes, as after start-up's conversion
    init_storage(100);
    make_main_stack_for_tests(4000);
    collection_allowed = true;
    gc_stress = false;
  }

  // Keeps a string or block alive across collections, as a descriptor on
  // the evaluation stack. A test that keeps all it allocates sees
  // compaction move nothing.
  static void keep(const Descriptor& d) {
    // stack_top is the address of the last word in use, not of the first free one. A descriptor
    // takes 8 bytes, so after the step its tag word lies at stack_top - 4 and its value word at
    // stack_top.
    stack_top += 8;
    desc_at(stack_top - 4) = d;
  }
  // The first word of a block is its type code, which is enough to build the matching block
  // descriptor. The address must therefore be that of a finished block, not of reserved space.
  static void keep_block(addr_t blk) { keep(make_block_value(TypeCode(word_at(blk)), blk)); }
  static void keep_string(addr_t chars, uint32_t n) { keep(make_string(n, chars)); }

  // Both accessors name the current region at the time of the call. A reference taken before the
  // chain grows goes on naming what has become an older region, so the tests call again after an
  // allocation that may grow it.
  static Region& blocks() { return *region(block_region); }
  static Region& strings() { return *region(string_region); }

  // Leaves exactly `bytes` of the machine heap for what follows.
  static void leave_heap(uint64_t bytes) { heap_set_limit(heap_in_use() + bytes); }

  // Fills a region's free tail with garbage, as compaction leaves it.
  static void dirty_tail(const Region& r) {
    // With every free byte set to 0xA5, a field that an allocator forgets to set reads as
    // 0xA5A5A5A5 instead of passing as zero by luck.
    std::memset(host_ptr(r.free), 0xA5, r.end - r.free);
  }

  // Uses up a region but for `left` bytes with one list element block.
  static void fill_block_region(uint32_t left) {
    // Worked example: a region of 1000 free bytes with 44 to be left gives a room of 956, which is
    // 4 modulo 8, and (956 - 28) / 8 = 116 slots. `left` must not exceed the free room, since the
    // subtraction is unsigned. A failed ASSERT here ends only this helper, not the test that
    // called it.
    uint32_t room = region_room(block_region) - left;
    ASSERT_EQ(room % 8, 4u) << "a list element block is 28 + 8k bytes";
    addr_t filler = alloc_list_block((room - 28) / 8, 0, 0);
    ASSERT_NE(filler, 0u);
    // The filler is kept so that a collection cannot reclaim it and undo the full region the test
    // relies on.
    keep_block(filler);
    ASSERT_EQ(region_room(block_region), left);
  }

 private:
  uint64_t saved_heap_limit_ = 0;
};
using StorageDeathTest = StorageTest;

TEST_F(StorageTest, InitStorageMakesBothRegionsAndTheQualifierList) {
  storage_settings.string_size = 3000;
  storage_settings.block_size = 4000;
  storage_settings.qualifier_list_size = 400;
  // This is the upper edge of the accepted range; the start-up failure test below shows that 65536
  // is refused.
  init_storage(65535);  // the largest icode file

  for (auto [r, size] : {std::pair{&strings(), 3000u}, std::pair{&blocks(), 4000u}}) {
    EXPECT_EQ(r->region_size, size);
    EXPECT_EQ(r->end - r->base, size);
    EXPECT_EQ(r->free, r->base);
    // Or-ing the four links checks at once that each is zero: a first region stands alone in both
    // the allocation chain and the collector's chain.
    EXPECT_EQ(r->newer | r->older | r->collector_newer | r->collector_older, 0u);
  }
  EXPECT_NE(icode_area, 0u);
  EXPECT_EQ(qualifier_list.end - qualifier_list.base, 400u);
  EXPECT_EQ(qualifier_list.free, qualifier_list.base);
}

TEST_F(StorageDeathTest, InitStorageEndsStartUpWhenItCannotSetUp) {
  // Heap needs in order: the icode area (100 bytes, 104 with the heap's
  // rounding), a 32-byte descriptor and 1000 bytes per region, then the
  // qualifier list.
  struct Case {
    // Each limit lets start-up get exactly as far as the step named in the message. With 104 + 32
    // + 500 bytes, the icode area and the string region's descriptor fit but its 1000 bytes do
    // not; with 104 + 1032 + 1032 both regions fit and nothing remains for the qualifier list.
    uint32_t icode_size;
    int64_t heap_left;  // -1: no limit
    const char* message;
  } cases[] = {
      {65536, -1, "icode file too large"},
      {100, 0, "insufficient memory for icode"},
      {100, 104, "insufficient memory for string region"},
      {100, 104 + 32 + 500, "insufficient memory for string region"},
      {100, 104 + 1032, "insufficient memory for block region"},
      {100, 104 + 1032 + 1032, "insufficient memory for qualifier list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The statement runs in a child process, so its settings and heap limit do not reach the next
    // row. init_arena() comes before leave_heap(), which measures from the heap's current use. The
    // exit with 0 makes a start-up that wrongly succeeds fail the check for status 1.
    EXPECT_EXIT(
        {
          storage_settings.string_size = 1000;
          storage_settings.block_size = 1000;
          storage_settings.qualifier_list_size = 400;
          init_arena();
          if (c.heap_left >= 0) leave_heap(uint64_t(c.heap_left));
          init_storage(c.icode_size);
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), std::string("error in startup code\n") + c.message);
  }
}

TEST_F(StorageTest, EveryBlockAllocatorInitialisesItsBlock) {
  start();
  addr_t ctor = static_alloc(sizeof(ProcBlock));
  block<ProcBlock>(ctor)->kind = TC_PROC;
  block<ProcBlock>(ctor)->dynamic_count = DYN_RECORD;
  // Starting at 7 rather than 1 shows that the serial is taken from the constructor: the record
  // row below expects the record to get 7 and the counter to move on to 8.
  block<ProcBlock>(ctor)->first_static = 7;  // the record type's serial counter
  const Descriptor name = make_string(3, static_text("abc", 3));
  const Descriptor var = make_var(static_alloc(8));
  // The table is made before the loop so that the trapped-variable row can refer to it. Its plain
  // address stays valid only because no row collects, which the check of the collection count
  // after the loop confirms.
  addr_t table = alloc_set_or_table(TC_TABLE);
  ASSERT_NE(table, 0u);

  struct Case {
    const char* what;
    std::function<addr_t()> make;
    TypeCode kind;
    uint32_t size;
    std::function<void(addr_t)> check;
  } cases[] = {
      {"large integer, 3 digits", [] { return alloc_large_int(3); }, TC_LARGE_INT, 24,
       [](addr_t b) {
         // Digit indexes count from zero with the most significant first, so three digits run from
         // 0 to 2. The digits themselves are not checked, as the allocator is only asked for room.
         auto* l = block<LargeIntBlock>(b);
         EXPECT_EQ(l->msd_index, 0u);
         EXPECT_EQ(l->lsd_index, 2u);
         EXPECT_EQ(l->sign, 0u);
       }},
      {"large integer, 4 digits rounded up", [] { return alloc_large_int(4); }, TC_LARGE_INT, 28,
       [](addr_t b) { EXPECT_EQ(block<LargeIntBlock>(b)->lsd_index, 3u); }},
      {"real", [] { return alloc_real(-2.5); }, TC_REAL, 12,
       [](addr_t b) { EXPECT_EQ(real_value(b), -2.5); }},
      {"cset", [] { return alloc_cset(); }, TC_CSET, 40,
       [](addr_t b) {
         auto* c = block<CsetBlock>(b);
         // A new cset has size -1 and not 0, although none of the 256 characters is a member. Code
         // reading the field has to allow for that value.
         EXPECT_EQ(c->size, -1);
         for (unsigned ch = 0; ch < 256; ++ch) EXPECT_FALSE(cset_has(c, ch)) << ch;
       }},
      {"file", [&] { return alloc_file(3, 5, name); }, TC_FILE, 20,
       [&](addr_t b) {
         auto* f = block<FileBlock>(b);
         EXPECT_EQ(f->stream, 3u);
         EXPECT_EQ(f->status, 5u);
         EXPECT_TRUE(IsDesc(f->name, name.tag, name.val));
       }},
      {"list header", [] { return alloc_list(4); }, TC_LIST, 20,
       [](addr_t b) {
         auto* l = block<ListBlock>(b);
         // The header records the requested size of 4 but links no element block: both ends stay
         // zero until the caller allocates one and attaches it.
         EXPECT_EQ(l->size, 4u);
         EXPECT_EQ(l->first_block, 0u);
         EXPECT_EQ(l->last_block, 0u);
       }},
      {"list element block", [] { return alloc_list_block(5, 2, 3); }, TC_LIST_ELEM, 68,
       [](addr_t b) {
         auto* e = block<ListElemBlock>(b);
         EXPECT_EQ(e->prev_block, 0u);
         EXPECT_EQ(e->next_block, 0u);
         // The size follows from the slot count: 28 + 5 * 8 = 68 bytes. The arguments land in
         // slot_count, first_index and used_count in that order, and the slots counted as used
         // start out null like the rest, so the caller has to store the elements.
         EXPECT_EQ(e->slot_count, 5u);
         EXPECT_EQ(e->first_index, 2u);
         EXPECT_EQ(e->used_count, 3u);
         for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsDesc(e->slots[i], TAG_NULL, 0)) << i;
       }},
      {"set", [] { return alloc_set_or_table(TC_SET); }, TC_SET, 40,
       [](addr_t b) {
         auto* s = block<SetBlock>(b);
         EXPECT_EQ(s->size, 0u);
         EXPECT_EQ(s->mask, 0u);
         for (addr_t seg : s->segments) EXPECT_EQ(seg, 0u);
       }},
      {"table", [] { return alloc_set_or_table(TC_TABLE); }, TC_TABLE, 48,
       [](addr_t b) {
         auto* t = block<TableBlock>(b);
         EXPECT_EQ(t->size, 0u);
         EXPECT_EQ(t->mask, 0u);
         for (addr_t seg : t->segments) EXPECT_EQ(seg, 0u);
       }},
      {"slot segment", [] { return alloc_segment(4); }, TC_HASH_SEGMENT, 24,
       [](addr_t b) {
         for (int i = 0; i < 4; ++i) EXPECT_EQ(block<SegmentBlock>(b)->slots[i], 0u) << i;
       }},
      {"set element", [] { return alloc_set_elem(make_int(7), 99); }, TC_SET_ELEM, 20,
       [](addr_t b) {
         auto* e = block<SetElemBlock>(b);
         // The hash and member come from the arguments, but the chain link is zero: the element
         // belongs to no slot until its caller links it. A table element, by contrast, gets no
         // arguments and starts with a zero hash and null key and value.
         EXPECT_EQ(e->chain, 0u);
         EXPECT_EQ(e->hash, 99u);
         EXPECT_TRUE(IsDesc(e->member, TAG_INTEGER, 7));
       }},
      {"table element", [] { return alloc_table_elem(); }, TC_TABLE_ELEM, 28,
       [](addr_t b) {
         auto* e = block<TableElemBlock>(b);
         EXPECT_EQ(e->chain, 0u);
         EXPECT_EQ(e->hash, 0u);
         EXPECT_TRUE(IsDesc(e->key, TAG_NULL, 0));
         EXPECT_TRUE(IsDesc(e->value, TAG_NULL, 0));
       }},
      {"table element trapped variable", [&] { return alloc_table_elem_tv(table, name, 42); },
       TC_TABLE_ELEM_TV, 28,
       [&](addr_t b) {
         auto* tv = block<TableElemTvBlock>(b);
         EXPECT_EQ(tv->table, table);
         EXPECT_EQ(tv->hash, 42u);
         EXPECT_TRUE(IsDesc(tv->key, name.tag, name.val));
         EXPECT_TRUE(IsDesc(tv->value, TAG_NULL, 0));
       }},
      {"substring trapped variable", [&] { return alloc_substring_tv(2, 3, var); },
       TC_SUBSTRING_TV, 20,
       [&](addr_t b) {
         auto* tv = block<SubstringTvBlock>(b);
         EXPECT_EQ(tv->length, 2u);
         EXPECT_EQ(tv->position, 3u);
         EXPECT_TRUE(IsDesc(tv->variable, var.tag, var.val));
       }},
      {"record", [&] { return alloc_record(3, ctor); }, TC_RECORD, 40,
       [&](addr_t b) {
         auto* r = block<RecordBlock>(b);
         // The record takes the constructor's counter as its serial and leaves the counter one
         // higher. Its 40 bytes are three 8-byte fields after a 16-byte header.
         EXPECT_EQ(r->serial, 7u);
         EXPECT_EQ(r->constructor, ctor);
         EXPECT_EQ(block<ProcBlock>(ctor)->first_static, 8u);
       }},
      {"refresh block", [] { return alloc_refresh(0x1234, 3, 2); }, TC_REFRESH, 96,
       [](addr_t b) {
         auto* r = block<RefreshBlock>(b);
         EXPECT_EQ(r->entry, 0x1234u);
         EXPECT_EQ(r->local_count, 2u);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tail is dirtied again for each row, and the free pointer and total are read before the
    // call, so that each row is checked against the place where the previous one ended.
    dirty_tail(blocks());
    const addr_t free_before = blocks().free;
    const uint32_t total_before = storage_stats.block_total;
    addr_t b = c.make();
    // This is an ASSERT because the checks that follow read through b, and a zero or misplaced
    // address would make them meaningless.
    ASSERT_EQ(b, free_before);
    EXPECT_EQ(word_at(b), uint32_t(c.kind));
    EXPECT_EQ(blocks().free, free_before + c.size);
    EXPECT_EQ(storage_stats.block_total, total_before + c.size);
    // The size worked out from the block itself must agree with the space the region gave up;
    // otherwise the start of the next block could not be found from this one.
    EXPECT_EQ(block_size_of(b), c.size);
    c.check(b);
  }
  EXPECT_EQ(storage_stats.collections, 0u);
  EXPECT_EQ(storage_stats.string_total, 0u);
}

TEST_F(StorageTest, ListHeaderReservesRoomForItsElementBlock) {
  start(65000, 1000);
  // The filler is kept alive, so the collection gains nothing in this region and the chain has to
  // grow. Header and element block need 20 + 36 = 56 bytes, 12 more than are left.
  fill_block_region(44);
  const addr_t first = block_region;

  // The 20-byte header alone would fit, but not with its 36-byte element
  // block: the reservation collects, and both go to the new region.
  addr_t list = alloc_list(1);
  ASSERT_NE(list, 0u);
  EXPECT_EQ(storage_stats.block_collections, 1u);
  EXPECT_NE(block_region, first);
  EXPECT_EQ(list, blocks().base);
  addr_t elems = alloc_list_block(1, 0, 0);
  EXPECT_EQ(elems, list + 20);
  EXPECT_EQ(storage_stats.block_collections, 1u);
  // The old region still has its 44 bytes, so no header was placed there before the move to the
  // new region.
  EXPECT_EQ(region_room(first), 44u);
}

TEST_F(StorageTest, RequestFittingAnOlderRegionsTailIsServedThere) {
  start(65000, 100);
  addr_t older = block_region;
  addr_t cset = alloc_cset();  // 60 bytes left in the first region
  ASSERT_NE(cset, 0u);
  keep_block(cset);
  // Too big for the first region: a new one becomes current.
  addr_t big = alloc_list_block(8000, 0, 0);
  ASSERT_NE(big, 0u);
  keep_block(big);
  ASSERT_NE(block_region, older);
  fill_block_region(0);
  const uint32_t collections = storage_stats.collections;

  addr_t tail = region(older)->free;
  // The cset needs 40 of the 60 bytes left in the older region. Serving it there spares a
  // collection, and block_region keeps naming the full, newer region.
  EXPECT_EQ(alloc_cset(), tail);
  EXPECT_EQ(region(older)->free, tail + 40);
  EXPECT_EQ(storage_stats.collections, collections);
  // The 20 bytes left there do not take a 28-byte block: a collection does.
  ASSERT_NE(alloc_table_elem(), 0u);
  EXPECT_EQ(storage_stats.collections, collections + 1);
}

TEST_F(StorageTest, StringFittingAnOlderRegionsTailIsServedThere) {
  start(100, 65000);
  addr_t older = string_region;
  addr_t first = alloc_string_from(nullptr, 90);
  ASSERT_NE(first, 0u);
  keep_string(first, 90);
  addr_t second = alloc_string_from(nullptr, 64000);
  ASSERT_NE(second, 0u);
  keep_string(second, 64000);
  ASSERT_NE(string_region, older);
  // Takes the 1000 bytes that the 64,000-byte string left in the new region. It need not be kept,
  // because nothing after it collects.
  ASSERT_NE(alloc_string_from(nullptr, region_room(string_region)), 0u);
  const uint32_t collections = storage_stats.collections;

  // The ten bytes fill the older region to its last byte, so the test also covers a request
  // exactly equal to the room left, which must succeed.
  addr_t s = alloc_string_from("0123456789", 10);
  EXPECT_EQ(s, region(older)->base + 90);
  EXPECT_EQ(std::memcmp(host_ptr(s), "0123456789", 10), 0);
  EXPECT_EQ(region(older)->free, region(older)->end);
  EXPECT_EQ(storage_stats.collections, collections);
}

TEST_F(StorageTest, StringAllocationCopiesOrLeavesTheBytes) {
  start(1000, 65000);
  dirty_tail(strings());
  addr_t a = alloc_string_from("hello", 5);
  ASSERT_EQ(a, strings().base);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host_ptr(a)), 5), "hello");

  // The source is an arena address here, where alloc_string_from() takes a host pointer. An
  // address of 0, as in the next request, means that nothing is to be copied.
  addr_t b = alloc_string(a + 1, 3);  // from characters already in the region
  ASSERT_EQ(b, a + 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host_ptr(b)), 3), "ell");

  addr_t c = alloc_string(0, 4);  // space only: the bytes are the caller's
  ASSERT_EQ(c, b + 3);
  EXPECT_EQ(word_at(c), 0xA5A5A5A5u);

  EXPECT_EQ(alloc_string_from("", 0), c + 4);  // the empty string takes nothing
  EXPECT_EQ(strings().free, c + 4);
  // 5 + 3 + 4 bytes; the request for the empty string adds nothing.
  EXPECT_EQ(storage_stats.string_total, 12u);
  EXPECT_EQ(storage_stats.block_total, 0u);
  EXPECT_EQ(storage_stats.collections, 0u);
}

TEST_F(StorageTest, StringSourceFollowsIntoANewRegion) {
  start(100, 65000);
  const std::string text(60, 'q');
  addr_t a = alloc_string_from(text.data(), 60);
  ASSERT_NE(a, 0u);
  // The test does not keep `a`, so the text arrives intact only if alloc_string() itself looks
  // after its source while it collects. The total of 120 below counts both requests and is not
  // reduced by the collection.
  addr_t b = alloc_string(a, 60);  // 40 bytes left: collect, then a new region
  ASSERT_NE(b, 0u);
  EXPECT_EQ(b, strings().base);
  EXPECT_EQ(storage_stats.string_collections, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host_ptr(b)), 60), text);
  EXPECT_EQ(storage_stats.string_total, 120u);
}

// Reservation looks at the current region only, and allocates nothing.
TEST_F(StorageTest, ReservationUsesOnlyTheCurrentRegion) {
  // Each row gives one chain's operations in the same form, so a single body checks both.
  // `current` returns a reference to the global and is called again after each growth, and the
  // member pointer selects that chain's collection counter.
  struct Case {
    const char* what;
    std::function<addr_t&()> current;
    std::function<addr_t(uint32_t)> reserve;
    std::function<void(uint32_t)> take;
    uint32_t StorageStats::*collections;
  } cases[] = {
      {"strings", [] () -> addr_t& { return string_region; }, reserve_string,
       [](uint32_t n) {
         addr_t s = alloc_string_from(nullptr, n);
         ASSERT_NE(s, 0u);
         keep_string(s, n);
       },
       &StorageStats::string_collections},
      {"blocks", [] () -> addr_t& { return block_region; }, reserve_block,
       [](uint32_t n) {
         // The sizes passed must have the form 28 + 8k for the block to fill them exactly: 100
         // bytes give 9 slots, and 65,000 - 60 = 64,940 give 8,114.
         addr_t b = alloc_list_block((n - 28) / 8, 0, 0);
         ASSERT_NE(b, 0u);
         keep_block(b);
       },
       &StorageStats::block_collections},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    start(200, 200);
    addr_t first = c.current();
    addr_t free_before = region(first)->free;
    // A reservation for the whole region succeeds without collecting. It returns the free address
    // and leaves it where it was, so the space is taken only by a later allocation.
    EXPECT_EQ(c.reserve(200), free_before);
    EXPECT_EQ(region(first)->free, free_before);
    EXPECT_EQ(storage_stats.collections, 0u);

    c.take(100);  // 100 bytes stay free in the first region
    ASSERT_NE(c.reserve(300), 0u);  // collects and makes a region
    ASSERT_NE(c.current(), first);
    c.take(region_room(c.current()) - 60);
    const uint32_t collections = storage_stats.*c.collections;

    // 60 bytes here and 100 in the older region: a reservation of 80 still
    // needs a collection, which grows the chain again.
    addr_t second = c.current();
    addr_t r = c.reserve(80);
    EXPECT_EQ(storage_stats.*c.collections, collections + 1);
    ASSERT_NE(c.current(), second);
    EXPECT_EQ(r, region(c.current())->base);
    // The first region still has just its kept 100 bytes in use, although its tail would have held
    // the 80 asked for.
    EXPECT_EQ(region(first)->free, region(first)->base + 100);
  }
}

TEST_F(StorageTest, FreeNewestBlockRestoresItsRegionExactly) {
  struct Case {
    const char* what;
    std::function<addr_t()> make;
  } cases[] = {
      {"fixed size", [] { return alloc_set_elem(make_int(1), 1); }},
      {"size in block_size", [] { return alloc_list_block(3, 0, 1); }},
      {"large integer", [] { return alloc_large_int(5); }},
  };
  start();
  // With a block already in the region, the free address to be restored differs from the base, so
  // a release that merely reset the region to its start would fail.
  ASSERT_NE(alloc_real(0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Region and statistics are copied by value; references would change with the allocation and
    // compare equal to themselves.
    const Region before = blocks();
    const StorageStats stats = storage_stats;
    addr_t b = c.make();
    ASSERT_NE(b, 0u);
    free_newest_block(b);
    EXPECT_EQ(blocks().free, before.free);
    EXPECT_EQ(storage_stats.block_total, stats.block_total);
    EXPECT_EQ(storage_stats.collections, stats.collections);
    // The second block is not released, so the next row starts from a higher free address.
    EXPECT_EQ(c.make(), b) << "the space is used again";
  }
}

TEST_F(StorageTest, FreeNewestBlockFindsTheOlderRegionItEndsIn) {
  start(65000, 200);
  addr_t older = block_region;
  addr_t real = alloc_real(1);
  // Grows the chain directly, without a collection, so `real` stays where it is. It is then the
  // newest block of the older region while the cset is the newest of the current one.
  ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));
  ASSERT_NE(alloc_cset(), 0u);
  const addr_t current_free = blocks().free;
  const uint32_t total = storage_stats.block_total;

  // Releasing a block requires it to end at the free address of its own region, not of the current
  // one. Only the older region's free address and the total, by the real's 12 bytes, go back.
  free_newest_block(real);
  EXPECT_EQ(region(older)->free, region(older)->base);
  EXPECT_EQ(blocks().free, current_free);
  EXPECT_EQ(storage_stats.block_total, total - 12);
}

// The index of a chain names the region of every address at the edges of
// each region, with regions small enough that several share a 64 KiB chunk
// and one made in a hole below the first, and no region for an address
// outside them all.
TEST_F(StorageTest, RegionIndexFindsTheRegionOfEveryAddress) {
  init_arena();
  // Allocated before start-up and freed after it, this leaves a gap of 8400 bytes, enough for the
  // 32-byte descriptor and the 8216 bytes of the first grown region.
  const addr_t hole = heap_alloc(8400);  // below what init_storage makes
  ASSERT_NE(hole, 0u);
  start(4000, 4000);
  heap_free(hole);
  std::vector<addr_t> made{block_region};
  for (int i = 0; i < 3; ++i) {
    // For a request of 100 the sizes tried are 65000, 32549, 16323 and 8210. The heap rounds the
    // last up to 8216, which is just what the limit leaves.
    leave_heap(32 + 8216);  // halving settles on 8,210 bytes
    ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));
    made.push_back(block_region);
    ASSERT_EQ(blocks().region_size, 8210u);
  }
  heap_set_limit(uint64_t(1) << 30);
  // The chain runs from newest to oldest, but addresses now follow another order, so the index
  // cannot rely on the order in which regions were made.
  ASSERT_LT(region(made[1])->base, region(made[0])->base) << "the first grown region fills the hole";
  ASSERT_EQ(block_index.size(), made.size());

  auto found = [](addr_t a) { return region_holding(COLLECT_BLOCKS, a); };
  // A plain search through the regions gives the expected answer at their edges. The byte before a
  // base, or the one at an end, may belong to a neighbouring region, so expecting zero there would
  // be wrong.
  auto in_any = [&](addr_t a) {
    for (addr_t r : made)
      if (a >= region(r)->base && a < region(r)->end) return r;
    return addr_t(0);
  };
  for (addr_t r : made) {
    SCOPED_TRACE(r);
    const Region& g = *region(r);
    EXPECT_EQ(found(g.base), r);
    EXPECT_EQ(found(g.base + g.region_size / 2), r);
    EXPECT_EQ(found(g.end - 1), r);
    EXPECT_EQ(found(g.base - 1), in_any(g.base - 1));
    EXPECT_EQ(found(g.end), in_any(g.end));
  }
  // The addresses include string_region itself, which is where a region's descriptor lies and not
  // its storage, and the storage of the other chain. Neither may be found as block storage.
  for (addr_t outside : {addr_t(0), static_data_end() - 1, qualifier_list.base, string_region,
                         region(string_region)->base, 0xFFFFFFF0u}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(found(outside), 0u);
  }
  EXPECT_EQ(region_holding(COLLECT_STRINGS, region(string_region)->base), string_region)
      << "each chain has its own index";
  EXPECT_EQ(region_holding(COLLECT_STRINGS, blocks().base), 0u);
}

TEST_F(StorageDeathTest, FreeingABlockThatIsNotTheNewestIsABotch) {
  start();
  addr_t first = alloc_real(1);
  ASSERT_NE(alloc_real(2), 0u);
  // The second real lies after the first, so the first no longer ends at its region's free
  // address. Moving that address back would discard a live block, hence the exit instead of an
  // error the program could handle.
  EXPECT_EXIT(free_newest_block(first), ::testing::ExitedWithCode(1),
              "System error in startup code\ndeallocation botch");
}

// A request that a collection cannot satisfy grows the chain by a region of
// the documented size, or records the chain's error when none can be made.
TEST_F(StorageTest, ChainGrowsAfterACollectionOrReportsTheError) {
  struct Case {
    const char* what;
    bool strings;
    uint32_t request;
    // In the last row the sizes tried for 2000 bytes are 65000, 33499, 17748, 9873 and 5935. The
    // heap has 4000 and refuses each, and the next size, 3966, is below 5000. The request fails
    // although the heap could have held the string alone.
    int64_t heap_left;       // -1: no limit
    uint32_t region_size;    // 0: no region can be made
    int error;
  } cases[] = {
      {"block request over the first region", false, 2028, -1, 65000, 0},
      {"block request between 65000 and 65535", false, 65068, -1, 65535, 0},
      {"list block of 10,000 elements (80,028 bytes)", false, 80028, -1, 0, 307},
      {"block request, heap refuses even the descriptor", false, 2028, 16, 0, 307},
      {"block request, heap grants a smaller region", false, 2028, 32 + 40000, 33513, 0},
      {"string request over the first region", true, 2000, -1, 65000, 0},
      {"string request between 65000 and 65535", true, 65535, -1, 65535, 0},
      {"string request over 65535", true, 65536, -1, 0, 306},
      {"string request, heap nearly exhausted", true, 2000, 32 + 4000, 0, 306},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    start(1000, 1000);
    if (c.heap_left >= 0) leave_heap(uint64_t(c.heap_left));
    // This is a reference to the global, so after the request `chain` names the new current region
    // while `first` still names the old one.
    addr_t& chain = c.strings ? string_region : block_region;
    const addr_t first = chain;
    const uint64_t heap_before = heap_in_use();

    addr_t a = c.strings ? alloc_string(0, c.request)
                         : alloc_list_block((c.request - 28) / 8, 0, 0);
    // The first region is empty, so the collection has nothing to gain, yet it must come before
    // any growth, and exactly once whether growth succeeds or not.
    EXPECT_EQ(storage_stats.collections, 1u);
    EXPECT_EQ(c.strings ? storage_stats.string_collections : storage_stats.block_collections,
              1u);
    if (c.region_size == 0) {
      EXPECT_EQ(a, 0u);
      EXPECT_EQ(error_state.pending_number, c.error);
      EXPECT_FALSE(error_state.pending_has_value);
      EXPECT_TRUE(IsDesc(error_state.pending_value, TAG_NULL, 0));
      EXPECT_EQ(chain, first);
      EXPECT_EQ(region(first)->newer, 0u);
      EXPECT_EQ(heap_in_use(), heap_before) << "nothing is kept of a failed region";
      EXPECT_EQ(storage_stats.string_total + storage_stats.block_total, 0u);
      continue;
    }
    ASSERT_NE(a, 0u);
    EXPECT_EQ(error_state.pending_number, 0);
    ASSERT_NE(chain, first);
    const Region& r = *region(chain);
    EXPECT_EQ(r.region_size, c.region_size);
    EXPECT_EQ(r.end, r.base + c.region_size);
    EXPECT_EQ(a, r.base);
    EXPECT_EQ(r.free, r.base + c.request);
    EXPECT_EQ(r.older, first);
    // The collector's links are separate from the allocation links, and a new region must be
    // joined to the old one in both directions of each.
    EXPECT_EQ(r.collector_older, first);
    EXPECT_EQ(r.newer | r.collector_newer, 0u);
    EXPECT_EQ(region(first)->newer, chain);
    EXPECT_EQ(region(first)->collector_newer, chain);
    EXPECT_EQ(region(first)->free, region(first)->base);
  }
}

// With the heap nearly exhausted the size tried falls from 65000 by
// (size + n) / 2 - 1 until the heap grants it or it drops below the larger
// of n and 5000.
TEST_F(StorageTest, GrowingSettlesForTheFirstSizeTheHeapGrants) {
  // The fourth row in full: 65000, 35499, 20748, 13373, 9685, 7841, 6919, 6458, 6228, 6113 and
  // 6055, the first that fits in 6100. Requests above 65000 start from 65535 instead, which the
  // heap rounds up to 65536.
  struct Case {
    uint32_t n;
    uint64_t heap_left;    // for the storage, after the 32-byte descriptor
    uint32_t region_size;  // 0: no region
  } cases[] = {
      {100, 40000, 32549},  // 65000, then 32549
      {100, 10000, 8210},   // ... 16323, 8210
      {100, 8000, 0},       // ... 8210, then 4154 is below 5000
      {6000, 6100, 6055},   // ... 6113, 6055
      {6000, 6000, 0},      // ... 6001, then 5999 is below the request
      {65001, 65536, 65535},
      {65001, 65100, 65066},  // 65535, 65267, 65133, 65066
      {65001, 65000, 0},      // ... 65003, 65001, then 65000 is below the request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << ", heap " << c.heap_left);
    fresh();
    start(1000, 1000);
    const addr_t first = block_region;
    leave_heap(32 + c.heap_left);
    const uint64_t heap_before = heap_in_use();
    // Called directly, growth reports failure only by its result. The descriptor obtained for a
    // failed region has to be given back, as the comparison of heap use shows.
    bool grown = grow_region_chain(COLLECT_BLOCKS, c.n);
    if (c.region_size == 0) {
      EXPECT_FALSE(grown);
      EXPECT_EQ(block_region, first);
      EXPECT_EQ(heap_in_use(), heap_before);
      continue;
    }
    ASSERT_TRUE(grown);
    EXPECT_EQ(blocks().region_size, c.region_size);
    EXPECT_EQ(blocks().end - blocks().base, c.region_size);
    EXPECT_EQ(blocks().older, first);
  }
}

TEST_F(StorageTest, ExhaustedStorageLeavesThePendingErrorAndNothingAllocated) {
  struct Case {
    const char* what;
    std::function<addr_t()> request;
    // Co-expression and activator blocks come from the machine heap, so they fail only once it is
    // full. The other requests exceed 65,535 bytes and fail with heap to spare, since no region
    // can be that large.
    bool heap_full;
    int error;
  } cases[] = {
      {"list block of 80,028 bytes", [] { return alloc_list_block(10000, 0, 0); }, false, 307},
      {"list of 10,000 elements", [] { return alloc_list(10000); }, false, 307},
      {"large integer over a region", [] { return alloc_large_int(40000); }, false, 307},
      {"block reservation", [] { return reserve_block(65536); }, false, 307},
      {"string over a region", [] { return alloc_string(0, 70000); }, false, 306},
      {"string reservation", [] { return reserve_string(65536); }, false, 306},
      {"co-expression block", [] { return alloc_coexpr(); }, true, 305},
      {"activator stack block", [] { return alloc_activator_block(); }, true, 305},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    start();  // the default region sizes
    if (c.heap_full) leave_heap(0);
    const Region strings_before = strings(), blocks_before = blocks();
    const uint32_t list_serial_before = list_serial, coexpr_serial_before = coexpr_serial;

    EXPECT_EQ(c.request(), 0u);
    EXPECT_EQ(error_state.pending_number, c.error);
    EXPECT_FALSE(error_state.pending_has_value);
    EXPECT_EQ(strings().free, strings_before.free);
    EXPECT_EQ(blocks().free, blocks_before.free);
    EXPECT_EQ(storage_stats.string_total + storage_stats.block_total, 0u);
    // A failed request must not use up a serial number. For the list of 10,000 elements this holds
    // because the room for header and elements is reserved together before the header is made.
    EXPECT_EQ(list_serial, list_serial_before);
    EXPECT_EQ(coexpr_serial, coexpr_serial_before);
    EXPECT_EQ(coexpr_list, 0u);
    EXPECT_EQ(storage_stats.collections, 1u) << "one collection, then give up";
  }
}

TEST_F(StorageTest, BeforeTheProgramRunsAnAllocationNeedingACollectionFails) {
  start(1000, 1000);
  collection_allowed = false;
  EXPECT_NE(alloc_string(0, 1000), 0u);  // fits: no collection needed
  // The string region is full to the last byte, so even one byte needs a collection. The list
  // block below needs 28 + 200 * 8 = 1628 bytes, more than its whole region.
  EXPECT_EQ(alloc_string(0, 1), 0u);
  EXPECT_NE(alloc_real(1), 0u);
  EXPECT_EQ(alloc_list_block(200, 0, 0), 0u);
  EXPECT_EQ(error_state.pending_number, 0) << "no error is pending";
  // The refused attempts are counted as collections all the same. No region is added either, so
  // callers at this stage see only a zero address and must report the failure themselves.
  EXPECT_EQ(storage_stats.string_collections, 1u);
  EXPECT_EQ(storage_stats.block_collections, 1u);
  EXPECT_EQ(strings().newer | blocks().newer, 0u);
}

TEST_F(StorageTest, CoexprBlockComesFromTheHeapAndIsListed) {
  start();
  const uint64_t heap_before = heap_in_use();
  addr_t a = alloc_coexpr();
  addr_t b = alloc_coexpr();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(heap_in_use() - heap_before, 2 * 800u);
  EXPECT_EQ(coexpr_list, b);
  // New blocks go to the front of the list, so b links to a, and a ends the list. Serials begin at
  // 2 because the main co-expression holds 1.
  for (auto [blk, serial, next] : {std::tuple{a, 2u, 0u}, std::tuple{b, 3u, a}}) {
    const CoexprBlock* c = block<CoexprBlock>(blk);
    EXPECT_EQ(c->kind, uint32_t(TC_COEXPR));
    EXPECT_EQ(c->result_count, 0u);
    EXPECT_EQ(c->serial, serial);
    EXPECT_EQ(c->next_coexpr, next);
    EXPECT_EQ(c->activators, 0u);
    EXPECT_EQ(c->saved_root_chain, 0u);
  }
  EXPECT_EQ(storage_stats.coexprs_since_collection, 2u);
  EXPECT_EQ(storage_stats.static_total, 0u);
  EXPECT_EQ(storage_stats.block_total, 0u);
  EXPECT_EQ(blocks().free, blocks().base);

  const uint64_t before_activator = heap_in_use();
  addr_t act = alloc_activator_block();
  ASSERT_NE(act, 0u);
  EXPECT_GE(heap_in_use() - before_activator, 206u);
  // Packed fields: read by value, never bound to a reference.
  const uint16_t count = block<ActivatorBlock>(act)->count;
  const addr_t older = block<ActivatorBlock>(act)->older;
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(older, 0u);
  // The activator block is on no co-expression's chain, and the reset frees only those it reaches
  // through one, so the test has to free it itself.
  heap_free(act);
  EXPECT_EQ(storage_stats.collections, 0u);
}

// The numbers (from 1) of the co-expression creations that collected first.
std::vector<int> collecting_creations(int creations) {
  // Compares the collection counter around each creation. The blocks are not kept, so a collection
  // is free to reclaim them. A failed creation is recorded with ADD_FAILURE because the fatal
  // assertions cannot be used in a function that returns a value.
  std::vector<int> collected;
  for (int i = 1; i <= creations; ++i) {
    uint32_t before = storage_stats.static_collections;
    if (!alloc_coexpr()) ADD_FAILURE() << "creation " << i;
    if (storage_stats.static_collections != before) collected.push_back(i);
  }
  return collected;
}

TEST_F(StorageTest, CoexprCreationCollectsOnceTwentySixAreAllocated) {
  start();
  // The collecting creation's own block counts towards the next collection.
  EXPECT_EQ(collecting_creations(60), (std::vector<int>{27, 53}));
  EXPECT_EQ(storage_stats.collections, 2u);
}

TEST_F(StorageTest, AnyCollectionRestartsTheCoexprCount) {
  start();
  EXPECT_EQ(collecting_creations(20), std::vector<int>{});
  ASSERT_TRUE(garbage_collect(COLLECT_BLOCKS, 0));
  EXPECT_EQ(storage_stats.coexprs_since_collection, 0u);
  // Without the restart the earlier 20 would still count, and the 7th creation of this second run
  // would collect instead of the 27th.
  EXPECT_EQ(collecting_creations(30), std::vector<int>{27});
}

TEST_F(StorageTest, CoexprRefusedByTheHeapIsRetriedAfterOneCollection) {
  start();
  leave_heap(800);  // one block
  addr_t first = alloc_coexpr();
  ASSERT_NE(first, 0u);
  keep_block(first);  // so the collection cannot free it
  EXPECT_EQ(storage_stats.static_collections, 0u);
  // The heap refuses the block, the collection frees nothing because the first is kept, and the
  // second attempt is refused too. The next serial stays at 3, as only the first block took one.
  EXPECT_EQ(alloc_coexpr(), 0u);
  EXPECT_EQ(storage_stats.static_collections, 1u);
  EXPECT_EQ(error_state.pending_number, 305);
  EXPECT_EQ(coexpr_serial, 3u);
}

TEST_F(StorageTest, SerialNumbersCountPerType) {
  start();
  addr_t ctor_a = static_alloc(sizeof(ProcBlock));
  addr_t ctor_b = static_alloc(sizeof(ProcBlock));
  // For a record constructor this field holds the serial its next record will get, so two
  // constructors count independently.
  block<ProcBlock>(ctor_a)->first_static = 1;
  block<ProcBlock>(ctor_b)->first_static = 1;
  auto serial = [](addr_t blk) { return word_at(blk + 8); };

  EXPECT_EQ(serial(alloc_list(0)), 1u);
  EXPECT_EQ(serial(alloc_set_or_table(TC_SET)), 1u);
  EXPECT_EQ(serial(alloc_set_or_table(TC_TABLE)), 1u);
  EXPECT_EQ(serial(alloc_list(3)), 2u);
  EXPECT_EQ(serial(alloc_set_or_table(TC_TABLE)), 2u);
  EXPECT_EQ(serial(alloc_set_or_table(TC_SET)), 2u);
  EXPECT_EQ(serial(alloc_set_or_table(TC_SET)), 3u);
  EXPECT_EQ(serial(alloc_record(1, ctor_a)), 1u);
  EXPECT_EQ(serial(alloc_record(1, ctor_a)), 2u);
  EXPECT_EQ(serial(alloc_record(2, ctor_b)), 1u);
  EXPECT_EQ(serial(alloc_coexpr()), 2u) << "the main co-expression has 1";
  EXPECT_EQ(serial(alloc_coexpr()), 3u);
  // The counters hold the next serial to give out, one more than the number made: two lists, three
  // sets and two tables.
  EXPECT_EQ(list_serial, 3u);
  EXPECT_EQ(set_serial, 4u);
  EXPECT_EQ(table_serial, 3u);
}

TEST_F(StorageTest, StressCollectsBeforeEveryAllocationOutsideAReservation) {
  start();
  // Must follow start(), which switches stress off.
  gc_stress = true;
  ASSERT_NE(alloc_real(1), 0u);
  ASSERT_NE(alloc_string_from("ab", 2), 0u);
  ASSERT_NE(alloc_coexpr(), 0u);
  EXPECT_EQ(storage_stats.block_collections, 1u);
  EXPECT_EQ(storage_stats.string_collections, 1u);
  EXPECT_EQ(storage_stats.static_collections, 1u);

  // A list header and its element block are made inside the list's
  // reservation, so only the reservation collects.
  const uint32_t blocks_before = storage_stats.block_collections;
  addr_t list = alloc_list(2);
  ASSERT_NE(list, 0u);
  // The reservation covers 20 bytes of header and 28 + 2 * 8 = 44 of elements. Since the second
  // allocation does not collect, `list` is still a valid address here although it was not kept.
  EXPECT_EQ(alloc_list_block(2, 0, 0), list + 20);
  EXPECT_EQ(storage_stats.block_collections, blocks_before + 1);
  ASSERT_NE(alloc_real(2), 0u);  // beyond it
  EXPECT_EQ(storage_stats.block_collections, blocks_before + 2);

  const uint32_t strings_before = storage_stats.string_collections;
  // Three and two bytes use up the five reserved exactly, so the single byte that follows is
  // outside the reservation and collects again.
  ASSERT_NE(reserve_string(5), 0u);
  ASSERT_NE(alloc_string_from("abc", 3), 0u);
  ASSERT_NE(alloc_string_from("de", 2), 0u);
  EXPECT_EQ(storage_stats.string_collections, strings_before + 1);
  ASSERT_NE(alloc_string_from("f", 1), 0u);
  EXPECT_EQ(storage_stats.string_collections, strings_before + 2);

  // Any collection ends a reservation: what it covered may have moved.
  ASSERT_NE(reserve_string(5), 0u);
  ASSERT_TRUE(garbage_collect(COLLECT_BLOCKS, 0));
  ASSERT_NE(alloc_string_from("g", 1), 0u);
  // Two more than before: one for the reservation and one for "g", whose cover the block
  // collection had ended. That collection itself counts for blocks, not strings.
  EXPECT_EQ(storage_stats.string_collections, strings_before + 4);
  EXPECT_EQ(strings().newer | blocks().newer | blocks().older, 0u)
      << "stress collections never grow a chain";
}

}  // namespace
}  // namespace tarn
