// The garbage collector: what it keeps, where it moves it, what it leaves
// alone, how it reads the evaluation stack, what it frees, the outcome of a
// collection and the built-in function collect.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../../storage/storage_internal.h"
#include "arena.h"
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "icode.h"
#include "interp.h"
#include "keywords.h"
#include "roots.h"
#include "storage.h"

namespace tarn {
namespace {

constexpr uint32_t GLOBALS = 4;
constexpr uint32_t STATICS = 2;
constexpr uint32_t KEYWORDS = 6;

addr_t* const keyword_values[KEYWORDS] = {&kw_subject, &kw_progname, &kw_pos,
                                          &kw_trace,   &kw_error,    &kw_random};

// Fresh storage with a main stack, a few globals and statics, and keyword
// values, per test. Collections run only when a test asks for one.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_program_ = program;
    for (uint32_t i = 0; i < KEYWORDS; ++i) saved_keywords_[i] = *keyword_values[i];
    saved_heap_limit_ = heap_limit();
    start(4000, 4000, 400);
    leave_value = NULL_DESC;

    // Static data is never freed, so one area serves every test.
    constexpr uint32_t count = GLOBALS + STATICS + KEYWORDS;
    static const addr_t data = static_alloc(8 * count);
    for (uint32_t i = 0; i < count; ++i) desc_at(data + 8 * i) = NULL_DESC;
    program = LoadedProgram{};
    program.globals = data;
    program.global_count = GLOBALS;
    program.statics = data + 8 * GLOBALS;
    program.static_count = STATICS;
    for (uint32_t i = 0; i < KEYWORDS; ++i)
      *keyword_values[i] = data + 8 * (GLOBALS + STATICS + i);
    desc_at(kw_pos) = make_int(1);
    desc_at(kw_error) = make_int(0);
  }

  void TearDown() override {
    reset_storage_for_tests();
    heap_set_limit(saved_heap_limit_);
    error_state = ErrorState{};
    leave_value = NULL_DESC;
    release_coexpr_hook = nullptr;
    program = saved_program_;
    for (uint32_t i = 0; i < KEYWORDS; ++i) *keyword_values[i] = saved_keywords_[i];
  }

  // Storage with regions and a qualifier list of these sizes in bytes.
  static void start(uint32_t string_size, uint32_t block_size, uint32_t qualifier_size) {
    reset_storage_for_tests();
    storage_settings.string_size = string_size;
    storage_settings.block_size = block_size;
    storage_settings.qualifier_list_size = qualifier_size;
    init_storage(100);
    make_main_stack_for_tests(8000);
    collection_allowed = true;
    gc_stress = false;
    error_state = ErrorState{};
  }

  static Descriptor& global(uint32_t i) { return desc_at(program.globals + 8 * i); }
  static Region& strings() { return *region(string_region); }
  static Region& blocks() { return *region(block_region); }

  static Descriptor str(std::string_view s) {
    addr_t a = alloc_string_from(s.data(), uint32_t(s.size()));
    EXPECT_NE(a, 0u);
    return make_string(uint32_t(s.size()), a);
  }
  // The characters of a string; a descriptor that is not a plausible string
  // (what a stale pointer may read) shows as such instead.
  static std::string text(const Descriptor& d) {
    if (!is_qualifier(d) || d.tag > 65535) return "<not a string>";
    return std::string(string_text(d));
  }
  static Descriptor real(double x) {
    addr_t b = alloc_real(x);
    EXPECT_NE(b, 0u);
    return make_block_value(TC_REAL, b);
  }
  static double real_of(const Descriptor& d) {
    EXPECT_EQ(d.tag, TAG_REAL);
    EXPECT_EQ(word_at(d.val), uint32_t(TC_REAL));
    return real_value(d.val);
  }
  // Unreachable storage in both regions, so that whatever follows moves.
  static void junk() {
    ASSERT_NE(alloc_string_from("junk", 4), 0u);
    ASSERT_NE(alloc_real(-1), 0u);
  }

  static void collect() { ASSERT_TRUE(garbage_collect(COLLECT_NONE, 0)); }
  // Fills what compaction left free, so that a pointer that was not
  // relocated reads something else.
  static void dirty_tails() {
    for (const Region* r : {&strings(), &blocks()})
      std::memset(host_ptr(r->free), 0xA5, r->end - r->free);
  }

  // The evaluation stack, built as the instruction loop builds it.
  static addr_t push_word(uint32_t w) {
    stack_top += 4;
    word_at(stack_top) = w;
    return stack_top;
  }
  static addr_t push(const Descriptor& d) {
    push_word(d.tag);
    push_word(d.val);
    return stack_top - 4;
  }
  static addr_t push_expr_frame(uint32_t failure, uint32_t depth) {
    addr_t f = stack_top + 4;
    for (uint32_t w : {failure, expr_frame, gen_frame, depth}) push_word(w);
    expr_frame = f;
    gen_frame = 0;
    return f;
  }
  // Pushed above the call's arguments; the procedure starts with no frames.
  static addr_t push_proc_frame(uint32_t nargs, uint32_t ret, uint32_t depth, uint32_t scan) {
    addr_t args = stack_top + 4 - 8 * (nargs + 1);
    addr_t f = stack_top + 4;
    for (uint32_t w : {nargs, proc_frame, expr_frame, gen_frame, arg_base, ret, depth, scan})
      push_word(w);
    proc_frame = f;
    arg_base = args;
    expr_frame = gen_frame = 0;
    return f;
  }
  static addr_t push_gen_frame(GenKind kind, uint32_t ipc_word) {
    addr_t f = stack_top + 4;
    for (uint32_t w : {uint32_t(kind), expr_frame, gen_frame, ipc_word}) push_word(w);
    if (kind == GEN_PROC)
      for (uint32_t w : {proc_frame, arg_base}) push_word(w);
    gen_frame = f;
    return f;
  }
  // Copies the words [from, through] above the stack top, as a suspension does.
  static void push_copy(addr_t from, addr_t through) {
    for (addr_t a = from; a <= through; a += 4) push_word(word_at(a));
  }

 private:
  LoadedProgram saved_program_{};
  addr_t saved_keywords_[KEYWORDS] = {};
  uint64_t saved_heap_limit_ = 0;
};

// Substrings of one string, overlapping, contained in one another and
// apart, keep sharing its characters; the parts no qualifier covers go.
TEST_F(CollectorTest, StringsSharingCharactersStillShareThem) {
  junk();
  const Descriptor whole = str("abcdefghijklmnopqrst");
  junk();
  const Descriptor tail = str("XYZ");
  const addr_t fixed = static_text("static", 6);
  struct Part {
    uint32_t offset, length;
    const char* text;
    uint32_t moved_to;  // offset from the region's base afterwards
  } parts[] = {
      {2, 6, "cdefgh", 0},
      {3, 2, "de", 1},    // inside the first
      {6, 3, "ghi", 4},   // past the second's end, inside the first's
      {15, 3, "pqr", 7},  // a run of its own
      {19, 0, "", 10},
  };
  std::vector<addr_t> at;
  for (const Part& p : parts) at.push_back(push(make_string(p.length, whole.val + p.offset)));
  const addr_t tail_at = push(tail);
  const addr_t fixed_at = push(make_string(6, fixed));

  collect();
  dirty_tails();

  const addr_t base = strings().base;
  for (size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(parts[i].text);
    EXPECT_EQ(text(desc_at(at[i])), parts[i].text);
    EXPECT_EQ(desc_at(at[i]).val, base + parts[i].moved_to);
  }
  EXPECT_EQ(text(desc_at(tail_at)), "XYZ");
  EXPECT_EQ(strings().free, base + 13) << "cdefghi, pqr and XYZ";
  EXPECT_EQ(desc_at(fixed_at).val, fixed) << "characters outside the region stay";
}

TEST_F(CollectorTest, VariableIntoABlockKeepsItAndFollowsItButNotAVariableNamingAGlobal) {
  junk();
  addr_t list = alloc_list(3);  // the header is not referenced
  ASSERT_NE(list, 0u);
  addr_t elems = alloc_list_block(3, 0, 3);
  ASSERT_NE(elems, 0u);
  block<ListBlock>(list)->first_block = block<ListBlock>(list)->last_block = elems;
  ListElemBlock* e = block<ListElemBlock>(elems);
  e->slots[0] = make_int(10);
  e->slots[1] = str("two");
  const addr_t slot1 = addr_of(&e->slots[1]);
  const Descriptor into_slot = make_variable_into_block(elems, slot1);
  const Descriptor to_global = make_var(program.globals + 8);
  global(1) = make_int(5);
  push(into_slot);
  push(to_global);
  const addr_t local = push(make_int(7));
  push(make_var(local));

  collect();
  dirty_tails();

  Descriptor v = desc_at(stack_top - 4 - 24);
  EXPECT_EQ(v.tag, into_slot.tag);
  EXPECT_EQ(v.val, blocks().base) << "the element block moved to the region's start";
  EXPECT_EQ(blocks().free, blocks().base + 28 + 3 * 8) << "only the element block is left";
  dereference(v);
  EXPECT_EQ(text(v), "two");
  EXPECT_EQ(block<ListElemBlock>(blocks().base)->slots[0].val, 10u);
  for (auto [at, d] : {std::pair{stack_top - 4 - 16, to_global},
                       std::pair{stack_top - 4, make_var(local)}}) {
    EXPECT_EQ(desc_at(at).tag, d.tag);
    EXPECT_EQ(desc_at(at).val, d.val);
  }
}

TEST_F(CollectorTest, BlockInAnOlderRegionStaysAndWhatItPointsToMoves) {
  start(4000, 1000, 400);

  // In the first region: a dead block, then a list element block and a set
  // element that stay live, and another dead one.
  junk();
  addr_t old_elems = alloc_list_block(2, 0, 2);
  addr_t old_member = alloc_set_elem(make_int(1), 11);
  ASSERT_NE(alloc_real(-2), 0u);
  ASSERT_NE(old_member, 0u);
  global(0) = make_block_value(TC_LIST_ELEM, old_elems);
  global(1) = make_block_value(TC_SET_ELEM, old_member);
  const addr_t older = block_region;
  const addr_t older_free = region(older)->free;
  ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));

  // In the current region, reached only from the older blocks: a real
  // through a descriptor and a set element through a raw pointer.
  junk();
  const Descriptor r = real(2.5);
  junk();
  addr_t new_member = alloc_set_elem(str("m"), 22);
  ASSERT_NE(new_member, 0u);
  block<ListElemBlock>(old_elems)->slots[0] = r;
  block<ListElemBlock>(old_elems)->slots[1] = r;
  block<SetElemBlock>(old_member)->chain = new_member;

  collect();
  dirty_tails();

  EXPECT_EQ(global(0).val, old_elems);
  EXPECT_EQ(global(1).val, old_member);
  EXPECT_EQ(word_at(old_elems), uint32_t(TC_LIST_ELEM)) << "the mark is cleared";
  EXPECT_EQ(word_at(old_member), uint32_t(TC_SET_ELEM));
  EXPECT_EQ(region(older)->free, older_free) << "an older region is never compacted";
  const ListElemBlock* e = block<ListElemBlock>(old_elems);
  EXPECT_EQ(e->slots[0].val, blocks().base);
  EXPECT_EQ(e->slots[1].val, blocks().base) << "both references follow";
  EXPECT_EQ(real_of(e->slots[0]), 2.5);
  addr_t moved = block<SetElemBlock>(old_member)->chain;
  EXPECT_EQ(moved, blocks().base + 12);
  EXPECT_EQ(word_at(moved), uint32_t(TC_SET_ELEM));
  EXPECT_EQ(block<SetElemBlock>(moved)->hash, 22u);
  EXPECT_EQ(text(block<SetElemBlock>(moved)->member), "m");
  EXPECT_EQ(blocks().free, blocks().base + 12 + 20);
}

// A set with a segment and a chain of two members, interleaved with dead
// blocks, reached twice, plus a block that refers to itself.
TEST_F(CollectorTest, UnreachableBlocksAreReclaimedAndEveryPointerToAMovedBlockFollows) {
  junk();
  addr_t set = alloc_set_or_table(TC_SET);
  junk();
  addr_t seg = alloc_segment(4);
  junk();
  addr_t first = alloc_set_elem(str("alpha"), 5);
  junk();
  addr_t second = alloc_set_elem(real(0.5), 9);
  junk();
  addr_t self = alloc_list_block(2, 0, 2);
  junk();
  ASSERT_NE(self, 0u);
  block<SetBlock>(set)->segments[0] = seg;
  block<SetBlock>(set)->size = 2;
  block<SegmentBlock>(seg)->slots[1] = first;
  block<SegmentBlock>(seg)->slots[3] = second;
  block<SetElemBlock>(first)->chain = second;
  ListElemBlock* s = block<ListElemBlock>(self);
  s->slots[0] = make_variable_into_block(self, addr_of(&s->slots[1]));
  s->slots[1] = make_block_value(TC_SET, set);
  global(0) = make_block_value(TC_SET, set);
  global(2) = make_block_value(TC_SET, set);
  push(make_block_value(TC_LIST_ELEM, self));
  const uint32_t live = 40 + 24 + 20 + 20 + 12 + (28 + 16);

  collect();
  dirty_tails();

  EXPECT_EQ(blocks().free, blocks().base + live);
  EXPECT_EQ(strings().free, strings().base + 5);
  set = global(0).val;
  EXPECT_EQ(global(2).val, set);
  ASSERT_EQ(word_at(set), uint32_t(TC_SET));
  EXPECT_EQ(block<SetBlock>(set)->size, 2u);
  seg = block<SetBlock>(set)->segments[0];
  ASSERT_EQ(word_at(seg), uint32_t(TC_HASH_SEGMENT));
  EXPECT_EQ(block<SegmentBlock>(seg)->slots[0], 0u);
  first = block<SegmentBlock>(seg)->slots[1];
  second = block<SegmentBlock>(seg)->slots[3];
  EXPECT_EQ(block<SetElemBlock>(first)->chain, second);
  EXPECT_EQ(text(block<SetElemBlock>(first)->member), "alpha");
  EXPECT_EQ(real_of(block<SetElemBlock>(second)->member), 0.5);
  self = desc_at(stack_top - 4).val;
  s = block<ListElemBlock>(self);
  EXPECT_EQ(s->slots[0].val, self) << "a block's variable into itself";
  EXPECT_EQ(s->slots[1].val, set);
}

TEST_F(CollectorTest, RootFrameDescriptorsAreRelocatedAndEmptyOnesSkipped) {
  Roots<3> outer;
  junk();
  outer[0] = str("outer");
  junk();
  addr_t elems = alloc_list_block(1, 0, 1);
  outer.hold_block(1, elems);
  block<ListElemBlock>(elems)->slots[0] = make_int(3);
  {
    Roots<2> inner;
    junk();
    inner[0] = real(4.5);
    junk();
    inner[1] = make_variable_into_block(elems, elems + 28);

    collect();
    dirty_tails();

    EXPECT_EQ(text(outer[0]), "outer");
    EXPECT_EQ(outer[0].val, strings().base);
    EXPECT_EQ(outer[1].tag, TAG_ROOTED_POINTER);
    EXPECT_EQ(outer[1].val, blocks().base);
    EXPECT_EQ(word_at(outer[1].val), uint32_t(TC_LIST_ELEM));
    EXPECT_EQ(outer[2].tag, EMPTY_ROOT_DESC.tag);
    EXPECT_EQ(outer[2].val, 0u);
    EXPECT_EQ(real_of(inner[0]), 4.5);
    EXPECT_EQ(inner[1].val, outer[1].val);
    Descriptor v = inner[1];
    dereference(v);
    EXPECT_EQ(v.val, 3u);
  }
  EXPECT_EQ(root_chain, &outer.frame);
}

// Each process-wide place keeps its string and its block across a
// collection, relocated; a root its source no longer shows keeps nothing.
TEST_F(CollectorTest, ProcessWideRootsKeepTheirValues) {
  static Descriptor cache = NULL_DESC;
  static bool cache_shown = false;
  register_root_source([](RootVisitor& v) {
    if (cache_shown) v.native_root(&cache);
  });
  struct Case {
    const char* what;
    std::function<Descriptor&()> place;
  } cases[] = {
      {"global", [] () -> Descriptor& { return global(3); }},
      {"static", [] () -> Descriptor& { return desc_at(program.statics + 8); }},
      {"&subject", [] () -> Descriptor& { return desc_at(kw_subject); }},
      {"&progname", [] () -> Descriptor& { return desc_at(kw_progname); }},
      {"&random", [] () -> Descriptor& { return desc_at(kw_random); }},
      {"error value", [] () -> Descriptor& { return error_state.value; }},
      {"pending error value", [] () -> Descriptor& { return error_state.pending_value; }},
      {"value of a frame being left", [] () -> Descriptor& { return leave_value; }},
      {"root of a registered source", [] () -> Descriptor& { return cache; }},
  };
  cache = NULL_DESC;
  cache_shown = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool a_string : {true, false}) {
      junk();
      c.place() = a_string ? str("kept") : real(1.25);
      collect();
      dirty_tails();
      if (a_string) {
        EXPECT_EQ(text(c.place()), "kept");
        EXPECT_EQ(c.place().val, strings().base);
      } else {
        EXPECT_EQ(real_of(c.place()), 1.25);
        EXPECT_EQ(c.place().val, blocks().base);
      }
      c.place() = NULL_DESC;
    }
  }
  cache_shown = false;
  cache = str("dropped");
  collect();
  EXPECT_EQ(strings().free, strings().base) << "a root no longer shown keeps nothing";
}

// The stack of a procedure P1 that has a built-in suspended (kind 1) and
// has called P2, which suspended (kind 3) out of an expression frame of its
// own. Frame words the collector does not use hold values that would be
// relocated if they were read as descriptors.
TEST_F(CollectorTest, StackSweepRelocatesDescriptorsBetweenFramesAndLeavesFramesAlone) {
  std::vector<std::pair<addr_t, std::string>> slots;  // descriptor address, string
  std::vector<std::pair<addr_t, uint32_t>> frames;    // frame address, bytes
  auto live = [&](std::string_view s) {
    junk();
    Descriptor d = str(s);
    slots.push_back({push(d), std::string(s)});
    return d;
  };
  junk();
  const Descriptor bait = str("bait");
  global(0) = bait;  // the frames' spare words point at these characters
  const uint32_t lure = bait.val;

  frames.push_back({push_expr_frame(0, 1), 16});
  push(NULL_DESC);  // main's procedure descriptor
  live("main arg");
  frames.push_back({push_proc_frame(1, 0, 0, lure), 32});
  live("main local");
  frames.push_back({push_expr_frame(lure, lure), 16});
  live("operand");
  const addr_t routine_args = stack_top + 4;
  push(NULL_DESC);  // the routine's result slot
  live("routine arg");
  const addr_t e1 = expr_frame;
  frames.push_back({push_gen_frame(GEN_BUILTIN, lure), 16});
  push_copy(e1 + 16, routine_args + 4);
  const addr_t g1 = gen_frame;
  const addr_t p2_args = stack_top + 4;
  push(NULL_DESC);
  live("p2 arg");
  const addr_t p1 = proc_frame;
  const addr_t p1_args = arg_base;
  frames.push_back({push_proc_frame(1, 0, 0, lure), 32});
  live("p2 local");
  frames.push_back({push_expr_frame(lure, lure), 16});
  live("p2 operand");
  frames.push_back({push_gen_frame(GEN_PROC, lure), 24});
  push_copy(g1 + 16, p2_args - 4);
  live("result");
  proc_frame = p1;
  arg_base = p1_args;
  expr_frame = e1;

  std::vector<std::vector<uint32_t>> before;
  for (auto [f, bytes] : frames) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < bytes; i += 4) words.push_back(word_at(f + i));
    before.push_back(words);
  }
  collect();
  dirty_tails();

  for (auto& [at, s] : slots) {
    SCOPED_TRACE(s);
    EXPECT_EQ(text(desc_at(at)), s);
  }
  EXPECT_EQ(global(0).val, strings().base) << "the bait itself moved";
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k);
    for (uint32_t i = 0; i < frames[k].second / 4; ++i)
      EXPECT_EQ(word_at(frames[k].first + 4 * i), before[k][i]) << "word " << i;
  }
  EXPECT_EQ(desc_at(g1 + 16).val, desc_at(e1 + 16).val) << "the suspension's copy follows too";
  EXPECT_EQ(desc_at(frames.back().first + 24).val, desc_at(e1 + 16).val);
}

// Start-up pushes main's argument strings before any procedure frame exists.
TEST_F(CollectorTest, StackBelowTheFirstProcedureFrameIsSwept) {
  push_expr_frame(0, 1);
  push(NULL_DESC);
  junk();
  const addr_t first = push(str("first"));
  junk();
  const addr_t second = push(str("second"));

  collect();
  dirty_tails();

  EXPECT_EQ(text(desc_at(first)), "first");
  EXPECT_EQ(text(desc_at(second)), "second");
  EXPECT_EQ(strings().free, strings().base + 11);
}

// Co-expression A, referenced from a global, holds B on its stack; B was
// activated by D and has a refresh block; C is referenced from nowhere.
TEST_F(CollectorTest, CoexpressionsReachedThroughOthersSurviveAndTheRestAreFreed) {
  static std::vector<addr_t> released;
  released.clear();
  release_coexpr_hook = [](addr_t c) { released.push_back(c); };
  storage_settings.coexpr_size = 800;
  addr_t d = alloc_coexpr();
  addr_t c = alloc_coexpr();
  addr_t b = alloc_coexpr();
  addr_t a = alloc_coexpr();
  ASSERT_NE(a, 0u);
  addr_t c_older = alloc_activator_block();
  addr_t c_newer = alloc_activator_block();
  addr_t b_acts = alloc_activator_block();
  ASSERT_NE(b_acts, 0u);
  store_word(c_newer + offsetof(ActivatorBlock, older), c_older);
  block<CoexprBlock>(c)->activators = c_newer;
  store_half(b_acts + offsetof(ActivatorBlock, count), 1);
  store_word(b_acts + offsetof(ActivatorBlock, entries) + 4, d);
  block<CoexprBlock>(b)->activators = b_acts;

  junk();
  addr_t refresh = alloc_refresh(0x100, 1, 0);
  ASSERT_NE(refresh, 0u);
  block<RefreshBlock>(refresh)->descriptors[0] = str("refresh");
  block<CoexprBlock>(b)->refresh = {TAG_REFRESH, refresh};

  // A's stack as a fresh co-expression has it: its argument, the frame
  // image, a local and two nulls.
  addr_t sp = a + COEXPR_STACK_START - 4;
  auto put = [&](uint32_t w) { word_at(sp += 4) = w; };
  auto put_desc = [&](const Descriptor& x) {
    put(x.tag);
    put(x.val);
    return sp - 4;
  };
  junk();
  put_desc(NULL_DESC);
  const addr_t a_arg = put_desc(str("argument"));
  const addr_t image = sp + 4;
  for (uint32_t w : {1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) put(w);
  const addr_t a_local = put_desc(make_block_value(TC_COEXPR, b));
  put_desc(NULL_DESC);
  put_desc(NULL_DESC);
  CoexprBlock* ab = block<CoexprBlock>(a);
  ab->saved_proc_frame = image;
  ab->saved_arg_base = a + COEXPR_STACK_START;
  ab->saved_stack_top = sp;
  global(0) = make_block_value(TC_COEXPR, a);
  const uint64_t heap_before = heap_in_use();

  collect();
  dirty_tails();

  EXPECT_EQ(released, std::vector<addr_t>{c});
  EXPECT_EQ(heap_before - heap_in_use(), 800u + 2 * 208) << "C and its two activator blocks";
  std::vector<addr_t> listed;
  for (addr_t x = coexpr_list; x; x = block<CoexprBlock>(x)->next_coexpr) listed.push_back(x);
  EXPECT_EQ(listed, (std::vector<addr_t>{a, b, d}));
  for (addr_t x : {a, b, d, main_coexpr}) EXPECT_EQ(word_at(x), uint32_t(TC_COEXPR));
  EXPECT_EQ(text(desc_at(a_arg)), "argument");
  EXPECT_EQ(desc_at(a_local).val, b);
  const Descriptor r = block<CoexprBlock>(b)->refresh;
  EXPECT_EQ(r.val, blocks().base);
  EXPECT_EQ(text(block<RefreshBlock>(r.val)->descriptors[0]), "refresh");
}

// A chain of set elements over several regions, reached from one global;
// marking it must not depend on the depth of the chain.
TEST_F(CollectorTest, LongChainAcrossRegionsSurvivesIntact) {
  constexpr int count = 8000;  // 160,000 bytes: three regions at least
  Roots<1> head;
  for (int i = 0; i < count; ++i) {
    addr_t e = alloc_set_elem(make_int(i), uint32_t(i));
    ASSERT_NE(e, 0u);
    block<SetElemBlock>(e)->chain = head[0].val;
    head.hold_block(0, e);
  }
  ASSERT_NE(region(block_region)->collector_older, 0u);
  global(0) = make_block_value(TC_SET_ELEM, head[0].val);
  head[0] = EMPTY_ROOT_DESC;

  collect();
  dirty_tails();

  int expected = count - 1;
  for (addr_t e = global(0).val; e; e = block<SetElemBlock>(e)->chain, --expected) {
    ASSERT_EQ(word_at(e), uint32_t(TC_SET_ELEM)) << expected;
    ASSERT_EQ(block<SetElemBlock>(e)->member.val, uint32_t(expected));
  }
  EXPECT_EQ(expected, -1);
}

// Runs f on a thread with a native stack of `bytes`, and waits for it.
void on_small_stack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// L := [L, i] a hundred thousand times: each level a list header and its
// element block, over many regions. The collection runs on a native stack
// far smaller than one frame per level would need, twice, so that the
// first's marks in the older regions are gone for the second.
TEST_F(CollectorTest, DeeplyNestedListsAreMarkedWithoutRecursion) {
  constexpr int depth = 100000;
  Roots<1> nest;
  nest[0] = NULL_DESC;
  for (int i = 0; i < depth; ++i) {
    addr_t header = alloc_list(2);
    ASSERT_NE(header, 0u);
    nest.hold_block(0, header);  // the next allocation needs no collection
    addr_t elems = alloc_list_block(2, 0, 2);
    ASSERT_NE(elems, 0u);
    header = nest[0].val;
    block<ListBlock>(header)->first_block = block<ListBlock>(header)->last_block = elems;
    ListElemBlock* e = block<ListElemBlock>(elems);
    e->slots[0] = i ? global(0) : NULL_DESC;
    e->slots[1] = make_int(i);
    global(0) = make_block_value(TC_LIST, header);
  }
  nest[0] = EMPTY_ROOT_DESC;
  junk();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    on_small_stack(256 << 10, [] { collect(); });
    dirty_tails();
    int expected = depth - 1;
    for (Descriptor l = global(0); !is_null(l); --expected) {
      ASSERT_EQ(l.tag, TAG_LIST) << expected;
      ASSERT_EQ(word_at(l.val), uint32_t(TC_LIST)) << expected;
      const ListElemBlock* e = block<ListElemBlock>(block<ListBlock>(l.val)->first_block);
      ASSERT_EQ(e->kind, uint32_t(TC_LIST_ELEM)) << "no mark is left on an older block";
      ASSERT_EQ(e->slots[1].val, uint32_t(expected));
      l = e->slots[0];
    }
    EXPECT_EQ(expected, -1);
  }
}

// Blocks in an older region hold the only references to reals in the
// current one. Every collection marks the older blocks afresh: a mark left
// over would make the next collection skip a block and lose its real, and
// a block that died since must no longer keep its real.
TEST_F(CollectorTest, EachCollectionMarksOlderBlocksAfreshAndLetsDeadOnesGo) {
  start(4000, 20000, 400);
  constexpr uint32_t count = 400;  // 20 bytes each: over every page of the region
  for (uint32_t i = 0; i < count; ++i) {
    addr_t e = alloc_set_elem(make_int(int32_t(i)), i);
    ASSERT_NE(e, 0u);
    desc_at(push(NULL_DESC)) = make_block_value(TC_SET_ELEM, e);
  }
  const addr_t kept = stack_top - 4;  // the last one pushed
  ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));
  for (uint32_t i = 0; i < count; ++i) {
    junk();
    const Descriptor r = real(i + 0.5);
    block<SetElemBlock>(desc_at(kept - 8 * (count - 1 - i)).val)->member = r;
  }

  auto check = [&](uint32_t live) {
    for (uint32_t i = count - live; i < count; ++i) {
      const SetElemBlock* e = block<SetElemBlock>(desc_at(kept - 8 * (count - 1 - i)).val);
      ASSERT_EQ(e->kind, uint32_t(TC_SET_ELEM)) << i;
      ASSERT_EQ(real_of(e->member), i + 0.5) << i;
    }
    EXPECT_EQ(blocks().free, blocks().base + 12 * live) << "only the reals still reached";
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    collect();
    dirty_tails();
    check(count);
  }
  // The older half that goes first: the stack drops them.
  for (uint32_t i = 0; i < count / 2; ++i) desc_at(kept - 8 * (count - 1 - i)) = NULL_DESC;
  collect();
  dirty_tails();
  check(count / 2);
}

bool resident(addr_t a) {
  const uint32_t page = arena_page_size();
  unsigned char in = 0;
  EXPECT_EQ(mincore(host_ptr(a & ~(page - 1)), page, &in), 0);
  return in & 1;
}

// The pages of `bytes` from a that lie wholly inside: none when the span
// is shorter than a page.
std::vector<addr_t> whole_pages(addr_t a, uint32_t bytes) {
  const uint32_t page = arena_page_size();
  std::vector<addr_t> pages;
  for (addr_t p = (a + page - 1) & ~(page - 1); uint64_t(p) + page <= uint64_t(a) + bytes; p += page)
    pages.push_back(p);
  return pages;
}

// In the first region of each chain, live data at either end and in the
// middle, with dead stretches of several pages between: after a collection
// the dead stretches' whole pages are back with the host while the page in
// the middle keeps its data, and everything a program can see of the
// regions is unchanged, through a second collection too.
TEST_F(CollectorTest, DeadPagesOfOlderRegionsGoBackAndTheRegionsLookTheSame) {
  start(40000, 40000, 400);
  constexpr uint32_t dead_bytes = 13000;  // two whole pages at least
  std::vector<addr_t> dead_pages;
  auto dead_string = [&] {
    addr_t chars = alloc_string(0, dead_bytes);
    ASSERT_NE(chars, 0u);
    std::memset(host_ptr(chars), 'd', dead_bytes);
    for (addr_t p : whole_pages(chars, dead_bytes)) dead_pages.push_back(p);
  };
  auto dead_block = [&] {
    addr_t e = alloc_list_block((dead_bytes - 28) / 8, 0, 0);
    ASSERT_NE(e, 0u);
    for (addr_t p : whole_pages(e, block_size_of(e))) dead_pages.push_back(p);
  };
  global(0) = str("first");
  dead_string();
  global(1) = str("middle");
  dead_string();
  global(2) = str("last");
  global(3) = real(1.25);
  dead_block();
  const Descriptor middle = real(2.5);
  dead_block();
  Roots<1> kept;
  kept[0] = real(3.75);
  for (addr_t p : dead_pages) ASSERT_TRUE(resident(p));
  const Region strings_before = strings(), blocks_before = blocks();
  const addr_t older_strings = string_region, older_blocks = block_region;
  ASSERT_TRUE(grow_region_chain(COLLECT_STRINGS, 100));
  ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));
  desc_at(push(NULL_DESC)) = middle;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    collect();
    for (addr_t p : dead_pages) EXPECT_FALSE(resident(p)) << std::hex << p;
    for (auto [r, before] : {std::pair{older_strings, strings_before}, std::pair{older_blocks, blocks_before}})
      EXPECT_EQ(std::memcmp(region(r), &before, offsetof(Region, newer)), 0)
          << "size, base, end and free are as they were";
    EXPECT_EQ(text(global(0)), "first");
    EXPECT_EQ(text(global(1)), "middle");
    EXPECT_EQ(text(global(2)), "last");
    EXPECT_EQ(real_of(global(3)), 1.25);
    EXPECT_EQ(real_of(desc_at(stack_top - 4)), 2.5);
    EXPECT_EQ(desc_at(stack_top - 4).val, middle.val) << "an older block stays where it is";
    EXPECT_EQ(real_of(kept[0]), 3.75);
  }
}

// What compaction left above the free pointer of a region that stops being
// current goes back to the host when the chain grows; an allocation served
// from that tail later writes those pages again, and what it holds lives
// through a collection like anything else.
TEST_F(CollectorTest, ReleasedTailPagesOfAnOlderRegionTakeAllocationsAgain) {
  start(4000, 30000, 400);
  global(0) = real(1.0);
  ASSERT_NE(alloc_list_block(3000, 0, 0), 0u);  // 24,028 bytes of garbage
  collect();
  ASSERT_EQ(blocks().free, blocks().base + 12);
  const addr_t older = block_region;
  // The pages the garbage was written on; those above it were never written
  // (the heap clears only storage it handed out before).
  const std::vector<addr_t> tail = whole_pages(region(older)->free, 24028);
  ASSERT_GE(tail.size(), 4u);
  for (addr_t p : tail) ASSERT_TRUE(resident(p)) << "compaction left a copy there";
  ASSERT_TRUE(grow_region_chain(COLLECT_BLOCKS, 100));
  for (addr_t p : tail) EXPECT_FALSE(resident(p)) << std::hex << p;

  // The current region full, the older one's tail takes the next block.
  const uint32_t room = region_room(block_region);
  const addr_t filler = alloc_list_block((room - 28) / 8, 0, 0);
  ASSERT_NE(filler, 0u);
  global(1) = make_block_value(TC_LIST_ELEM, filler);
  const uint32_t slots = 2000;
  const addr_t e = alloc_list_block(slots, 0, slots);
  ASSERT_EQ(e, region(older)->base + 12) << "served from the older region's tail";
  global(2) = make_block_value(TC_LIST_ELEM, e);
  for (uint32_t i = 0; i < slots; ++i) {
    ASSERT_TRUE(is_null(block<ListElemBlock>(e)->slots[i])) << i;
    block<ListElemBlock>(e)->slots[i] = make_int(int32_t(i * 3));
  }
  collect();
  for (uint32_t i = 0; i < slots; ++i)
    ASSERT_EQ(block<ListElemBlock>(global(2).val)->slots[i].val, i * 3) << i;
  EXPECT_EQ(real_of(global(0)), 1.0);
}

// Storage from the machine heap reads zero whether it is new or handed out
// again: the heap clears only what it handed out before.
TEST_F(CollectorTest, HeapStorageStartsZeroWhenHandedOutAgain) {
  start(4000, 4000, 400);
  const uint32_t big = 64 * arena_page_size();
  const addr_t fresh = heap_alloc(big);
  ASSERT_NE(fresh, 0u);
  for (uint32_t i = 0; i < big; ++i) ASSERT_EQ(host_ptr(fresh)[i], 0) << i;
  std::memset(host_ptr(fresh), 0xAB, big);
  heap_free(fresh);
  const addr_t again = heap_alloc(big);
  ASSERT_EQ(again, fresh);
  for (uint32_t i = 0; i < big; ++i) ASSERT_EQ(host_ptr(again)[i], 0) << i;
  heap_free(again);
}

// The same for the string chain: the tail of the region that stops being
// current goes back, and characters copied there later read back whole.
TEST_F(CollectorTest, ReleasedTailPagesOfAnOlderStringRegionTakeCharactersAgain) {
  start(30000, 4000, 400);
  global(0) = str("kept");
  ASSERT_NE(alloc_string(0, 24000), 0u);  // garbage
  collect();
  ASSERT_EQ(strings().free, strings().base + 4);
  const addr_t older = string_region;
  const std::vector<addr_t> tail = whole_pages(region(older)->free, region_room(older));
  ASSERT_GE(tail.size(), 4u);
  ASSERT_TRUE(grow_region_chain(COLLECT_STRINGS, 100));
  for (addr_t p : tail) EXPECT_FALSE(resident(p)) << std::hex << p;

  ASSERT_NE(alloc_string(0, region_room(string_region)), 0u);  // the current region full
  std::string text_in(20000, ' ');
  for (size_t i = 0; i < text_in.size(); ++i) text_in[i] = char('a' + i % 26);
  global(1) = str(text_in);
  ASSERT_EQ(global(1).val, region(older)->base + 4) << "served from the older region's tail";
  collect();
  EXPECT_EQ(text(global(1)), text_in);
  EXPECT_EQ(text(global(0)), "kept");
}

// Under the stress mode every allocation collects; a structure built with
// its parts rooted comes out whole.
TEST_F(CollectorTest, StressModeKeepsRootedWork) {
  gc_stress = true;
  Roots<2> r;
  r[0] = NULL_DESC;
  for (int i = 0; i < 40; ++i) {
    r[1] = str(std::to_string(i));
    addr_t e = alloc_list_block(2, 0, 2);
    ASSERT_NE(e, 0u);
    ListElemBlock* b = block<ListElemBlock>(e);
    b->slots[0] = r[1];
    b->slots[1] = r[0];
    r[0] = make_block_value(TC_LIST_ELEM, e);
  }
  EXPECT_GE(storage_stats.collections, 80u);
  int expected = 39;
  for (Descriptor d = r[0]; !is_null(d); d = block<ListElemBlock>(d.val)->slots[1], --expected)
    ASSERT_EQ(text(block<ListElemBlock>(d.val)->slots[0]), std::to_string(expected));
  EXPECT_EQ(expected, -1);
}

// With a qualifier list too small for the live strings, no string moves but
// the blocks are still compacted; a string request that then cannot be met
// is error 304, or 306 when the list was large enough.
TEST_F(CollectorTest, QualifierListOverflowStopsOnlyStringCompaction) {
  const uint64_t limit = heap_limit();
  for (bool overflow : {true, false}) {
    SCOPED_TRACE(overflow ? "overflow" : "room");
    start(1000, 1000, overflow ? 8 : 400);  // 2 or 100 entries
    junk();
    global(0) = str("one");
    global(1) = str("two");
    global(2) = str("three");
    global(3) = real(3.0);
    const Region strings_before = strings();
    const Descriptor first = global(0);

    collect();
    EXPECT_EQ(blocks().free, blocks().base + 12);
    EXPECT_EQ(global(3).val, blocks().base);
    EXPECT_EQ(real_of(global(3)), 3.0);
    EXPECT_EQ(text(global(2)), "three");
    if (overflow) {
      EXPECT_EQ(strings().free, strings_before.free);
      EXPECT_EQ(global(0).val, first.val);
    } else {
      EXPECT_EQ(strings().free, strings().base + 11);
    }

    heap_set_limit(heap_in_use());  // no new region can be made
    EXPECT_EQ(alloc_string(0, region_room(string_region) + 1), 0u);
    EXPECT_EQ(error_state.pending_number, overflow ? 304 : 306);
    heap_set_limit(limit);
  }
}

// What a collection reports once it has compacted: kinds 0 and 1 always
// succeed; 2 and 3 need the room, made by reclaiming or by a new region.
TEST_F(CollectorTest, OutcomeDependsOnTheRoomAfterCompaction) {
  struct Case {
    const char* what;
    CollectKind kind;
    uint32_t needed;
    bool heap_full;
    bool ok;
    bool new_region;
    int error;
  } cases[] = {
      {"blocks, room made by reclaiming", COLLECT_BLOCKS, 3900, false, true, false, 0},
      {"blocks, a new region", COLLECT_BLOCKS, 4000, false, true, true, 0},
      {"blocks, no region can be made", COLLECT_BLOCKS, 4000, true, false, false, 307},
      {"blocks over 65,535 bytes", COLLECT_BLOCKS, 65536, false, false, false, 307},
      {"strings, room made by reclaiming", COLLECT_STRINGS, 3900, false, true, false, 0},
      {"strings, a new region", COLLECT_STRINGS, 4000, false, true, true, 0},
      {"strings over 65,535 bytes", COLLECT_STRINGS, 70000, false, false, false, 306},
      {"static storage asks for no room", COLLECT_STATIC, 70000, true, true, false, 0},
      {"nothing in particular", COLLECT_NONE, 70000, true, true, false, 0},
  };
  const uint64_t limit = heap_limit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heap_set_limit(limit);
    start(4000, 4000, 400);
    global(0) = str(std::string(50, 's'));
    global(1) = real(1);
    // Fill both regions with garbage.
    ASSERT_NE(alloc_string(0, region_room(string_region)), 0u);
    ASSERT_NE(alloc_list_block((region_room(block_region) - 28) / 8, 0, 0), 0u);
    const addr_t strings_first = string_region, blocks_first = block_region;
    if (c.heap_full) heap_set_limit(heap_in_use());

    EXPECT_EQ(garbage_collect(c.kind, c.needed), c.ok);
    EXPECT_EQ(error_state.pending_number, c.error);
    const addr_t current = c.kind == COLLECT_STRINGS ? string_region : block_region;
    EXPECT_EQ(current != (c.kind == COLLECT_STRINGS ? strings_first : blocks_first),
              c.new_region);
    EXPECT_EQ(region(strings_first)->free, region(strings_first)->base + 50);
    EXPECT_EQ(region(blocks_first)->free, region(blocks_first)->base + 12);
  }
}

// collect(i, j), inside a procedure with &error set so that errors become
// failure and can be looked at.
TEST_F(CollectorTest, CollectChecksItsArgumentsAndFailsWhenTheCollectionDoes) {
  push(NULL_DESC);
  push_proc_frame(0, 0, 1, 0);
  const Descriptor x = make_string(1, static_text("x", 1));
  struct Case {
    const char* what;
    std::vector<Descriptor> args;
    int status;
    int error;  // 0: none raised
    Descriptor offending;
    uint32_t StorageStats::*counter;
  } cases[] = {
      {"no arguments", {}, STATUS_SUCCEED, 0, NULL_DESC, &StorageStats::collections},
      {"null arguments", {NULL_DESC, NULL_DESC}, STATUS_SUCCEED, 0, NULL_DESC,
       &StorageStats::collections},
      {"blocks, 100 bytes", {make_int(3), make_int(100)}, STATUS_SUCCEED, 0, NULL_DESC,
       &StorageStats::block_collections},
      {"static", {make_int(1)}, STATUS_SUCCEED, 0, NULL_DESC, &StorageStats::static_collections},
      {"strings, 70000 bytes", {make_int(2), make_int(70000)}, STATUS_FAIL, 0, NULL_DESC,
       &StorageStats::string_collections},
      {"first argument 4", {make_int(4)}, STATUS_FAIL, 205, make_int(4), nullptr},
      {"first argument -1", {make_int(-1)}, STATUS_FAIL, 205, make_int(-1), nullptr},
      {"second argument -1", {make_int(0), make_int(-1)}, STATUS_FAIL, 205, make_int(-1),
       nullptr},
      {"both out of range: j first", {make_int(9), make_int(-2)}, STATUS_FAIL, 205, make_int(-2),
       nullptr},
      {"first not an integer", {x}, STATUS_FAIL, 101, x, nullptr},
      {"second not an integer", {make_int(0), x}, STATUS_FAIL, 101, x, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error_state = ErrorState{};
    desc_at(kw_error) = make_int(1);
    const StorageStats before = storage_stats;
    std::vector<Descriptor> args{make_int(99)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.resize(3, NULL_DESC);  // a fixed-form call is padded with nulls

    EXPECT_EQ(fn_collect(int(c.args.size()), args.data()), c.status);
    EXPECT_EQ(error_state.number, c.error);
    if (c.error) {
      EXPECT_EQ(error_state.value.tag, c.offending.tag);
      EXPECT_EQ(error_state.value.val, c.offending.val);
      EXPECT_EQ(storage_stats.collections, before.collections) << "no collection";
    } else {
      EXPECT_EQ(storage_stats.collections, before.collections + 1);
      EXPECT_EQ(storage_stats.*c.counter, before.*c.counter + 1);
    }
    if (c.status == STATUS_SUCCEED) {
      EXPECT_TRUE(is_null(args[0]));
    }
  }
}

}  // namespace
}  // namespace tarn
