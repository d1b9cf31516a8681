// The shape of lists: how many element blocks the list functions make, how
// large, and where the elements sit in them; and finding elements by
// position as the lists change and collections move their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../../storage/storage_internal.h"
#include "storage.h"

#include "blocks.h"
#include "frames.h"
#include "functions.h"
#include "lists.h"
#include "roots.h"
#include "runtime_fixture.h"

namespace tarn {

namespace {

class ListTest : public RuntimeTest {
 protected:
  // The argument slots of a call, rooted as the evaluation stack would be.
  Roots<3> args;

  Descriptor make(int32_t n) {
    args[1] = make_int(n);
    args[2] = make_int(0);
    EXPECT_EQ(fn_list(2, args.d), STATUS_SUCCEED);
    return args[0];
  }
  int call(Routine r, const Descriptor& list, int32_t value = 0) {
    args[1] = list;
    args[2] = make_int(value);
    return r(2, args.d);
  }
  // Slot counts of the element blocks, front to back.
  static std::vector<uint32_t> blocks(const Descriptor& list) {
    std::vector<uint32_t> counts;
    for (addr_t eb = block<ListBlock>(list.val)->first_block; eb; eb = block<ListElemBlock>(eb)->next_block)
      counts.push_back(block<ListElemBlock>(eb)->slot_count);
    return counts;
  }
  static const ListElemBlock* first(const Descriptor& list) {
    return block<ListElemBlock>(block<ListBlock>(list.val)->first_block);
  }
  static const ListElemBlock* last(const Descriptor& list) {
    return block<ListElemBlock>(block<ListBlock>(list.val)->last_block);
  }
};

TEST_F(ListTest, NewListsHaveOneBlockOfTheirSizeOrEight) {
  EXPECT_EQ(blocks(make(0)), std::vector<uint32_t>{8});
  EXPECT_EQ(blocks(make(3)), std::vector<uint32_t>{3});
  EXPECT_EQ(blocks(make(100)), std::vector<uint32_t>{100});
}

TEST_F(ListTest, EmptyListFillsItsEightSlotsBeforeGrowing) {
  Descriptor L = make(0);
  for (int i = 0; i < 4; ++i) call(fn_put, L, i);
  for (int i = 0; i < 4; ++i) call(fn_push, L, i);
  EXPECT_EQ(blocks(L), std::vector<uint32_t>{8});
  call(fn_put, L, 9);
  EXPECT_EQ(blocks(L), (std::vector<uint32_t>{8, 8}));
}

TEST_F(ListTest, GrowthBlockIsHalfTheSizeButAtLeastEight) {
  Descriptor small = make(3);
  call(fn_put, small);
  EXPECT_EQ(blocks(small), (std::vector<uint32_t>{3, 8}));

  Descriptor big = make(40);
  call(fn_push, big, 7);
  EXPECT_EQ(blocks(big), (std::vector<uint32_t>{20, 40}));
  // The pushed element sits in the new block's last slot.
  EXPECT_EQ(first(big)->first_index, 19u);
  EXPECT_EQ(first(big)->used_count, 1u);
  EXPECT_EQ(first(big)->slots[19].val, 7u);
  EXPECT_EQ(block<ListBlock>(big.val)->size, 41u);

  call(fn_put, big, 8);
  EXPECT_EQ(blocks(big), (std::vector<uint32_t>{20, 40, 20}));
  EXPECT_EQ(last(big)->first_index, 0u);
  EXPECT_EQ(last(big)->slots[0].val, 8u);
}

TEST_F(ListTest, EmptiedEndBlockIsUnlinkedAtTheNextRemoval) {
  Descriptor L = make(3);
  call(fn_push, L, 1);  // front block of 8 holding one element
  ASSERT_EQ(blocks(L), (std::vector<uint32_t>{8, 3}));
  EXPECT_EQ(call(fn_get, L), STATUS_SUCCEED);
  EXPECT_EQ(args[0].val, 1u);
  // Empty, but still the front block until the next get.
  EXPECT_EQ(blocks(L), (std::vector<uint32_t>{8, 3}));
  EXPECT_EQ(call(fn_get, L), STATUS_SUCCEED);
  EXPECT_EQ(blocks(L), std::vector<uint32_t>{3});
  EXPECT_EQ(first(L)->prev_block, 0u);

  call(fn_put, L, 5);  // fills the block of 3 again
  call(fn_put, L, 6);
  ASSERT_EQ(blocks(L), (std::vector<uint32_t>{3, 8}));
  EXPECT_EQ(call(fn_pull, L), STATUS_SUCCEED);
  EXPECT_EQ(args[0].val, 6u);
  EXPECT_EQ(blocks(L), (std::vector<uint32_t>{3, 8}));
  EXPECT_EQ(call(fn_pull, L), STATUS_SUCCEED);
  EXPECT_EQ(args[0].val, 5u);
  EXPECT_EQ(blocks(L), std::vector<uint32_t>{3});
  EXPECT_EQ(last(L)->next_block, 0u);
  EXPECT_EQ(block<ListBlock>(L.val)->size, 2u);
}

TEST_F(ListTest, LocateWrapsAroundTheCircularBuffer) {
  Descriptor L = make(0);
  for (int i = 1; i <= 5; ++i) call(fn_put, L, i);
  for (int i = 0; i < 4; ++i) call(fn_get, L);  // first_index 4
  for (int i = 6; i <= 10; ++i) call(fn_put, L, i);  // wraps to slot 0
  ASSERT_EQ(blocks(L), std::vector<uint32_t>{8});
  addr_t eb;
  uint32_t slot;
  ASSERT_TRUE(list_locate(L.val, 1, &eb, &slot));
  EXPECT_EQ(slot, 4u);
  ASSERT_TRUE(list_locate(L.val, 6, &eb, &slot));
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(block<ListElemBlock>(eb)->slots[slot].val, 10u);
  EXPECT_FALSE(list_locate(L.val, 7, &eb, &slot));
}

TEST_F(ListTest, SectionCopyGathersElementsFromSeveralBlocksIntoOne) {
  Descriptor L = make(0);
  for (int i = 1; i <= 20; ++i) call(fn_put, L, i);
  call(fn_get, L);  // elements 2..20 over blocks of 8, 8 and 8
  ASSERT_EQ(blocks(L), (std::vector<uint32_t>{8, 8, 8}));
  Roots<1> keep;
  keep[0] = L;
  Descriptor copy;
  ASSERT_TRUE(list_section_copy(keep[0], 6, 10, &copy));
  ASSERT_EQ(blocks(copy), std::vector<uint32_t>{10});
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(first(copy)->slots[k].val, 7 + k);
  ASSERT_TRUE(list_section_copy(keep[0], 3, 0, &copy));
  EXPECT_EQ(blocks(copy), std::vector<uint32_t>{8});
  EXPECT_EQ(block<ListBlock>(copy.val)->size, 0u);
}

// Lists of many small element blocks, made by hand as concatenation links
// them, beside a model of their elements. Each element is the integer of
// its place in the order the list received it, so every value is distinct.
class ListLocateTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    make_main_stack_for_tests(4000);
  }

  // The lists (rooted) and their models.
  Roots<6> lists;
  std::deque<int32_t> models[6];
  int32_t next_value = 1;

  // List i with element blocks of these counts, front to back. Each block
  // has two slots more than it holds and starts at its last slot, so its
  // elements wrap round; a count of 0 is an empty block. With `garbage`,
  // garbage lies before each block but the first.
  void chain(int i, const std::vector<uint32_t>& counts, bool garbage = false) {
    models[i].clear();
    ASSERT_TRUE(list_with_block(0, counts[0] + 2, &lists[i]));
    addr_t first = block<ListBlock>(lists[i].val)->first_block;
    block<ListElemBlock>(first)->first_index = counts[0] + 1;
    fill(i, first, counts[0]);
    for (size_t k = 1; k < counts.size(); ++k) {
      if (garbage) make_garbage();
      addr_t eb = alloc_list_block(counts[k] + 2, counts[k] + 1, 0);
      ASSERT_NE(eb, 0u);
      ListBlock* l = block<ListBlock>(lists[i].val);
      block<ListElemBlock>(l->last_block)->next_block = eb;
      block<ListElemBlock>(eb)->prev_block = l->last_block;
      l->last_block = eb;
      fill(i, eb, counts[k]);
    }
  }
  void fill(int i, addr_t eb, uint32_t n) {
    ListElemBlock* e = block<ListElemBlock>(eb);
    for (uint32_t k = 0; k < n; ++k) {
      e->slots[(e->first_index + k) % e->slot_count] = make_int(next_value);
      models[i].push_back(next_value++);
    }
    e->used_count = n;
    block<ListBlock>(lists[i].val)->size += n;
  }
  // A list of 40 blocks of 1 to 4 elements between an empty one at each
  // end, as get and pull leave them; or of 0 to 4, with empty blocks among
  // the others too, which only list_locate meets (get and pull pass over one
  // empty block at their end, not more).
  void long_chain(int i, bool empty_between = false, bool garbage = false) {
    std::vector<uint32_t> counts{0};
    for (uint32_t k = 1; k < 39; ++k) counts.push_back(empty_between ? k * 7 % 5 : 1 + k * 7 % 4);
    counts.push_back(0);
    chain(i, counts, garbage);
  }
  static void make_garbage() {
    for (int k = 0; k < 3; ++k) ASSERT_NE(alloc_real(k), 0u);
  }

  // What the list functions do to list i, done to its model too.
  void put(int i, int n) {
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(call(fn_put, lists[i], next_value), STATUS_SUCCEED);
      models[i].push_back(next_value++);
    }
  }
  void push(int i, int n) {
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(call(fn_push, lists[i], next_value), STATUS_SUCCEED);
      models[i].push_front(next_value++);
    }
  }
  void get(int i, int n) {
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(call(fn_get, lists[i]), STATUS_SUCCEED);
      ASSERT_EQ(int32_t(args[0].val), models[i].front());
      models[i].pop_front();
    }
  }
  void pull(int i, int n) {
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(call(fn_pull, lists[i]), STATUS_SUCCEED);
      ASSERT_EQ(int32_t(args[0].val), models[i].back());
      models[i].pop_back();
    }
  }

  // Element p of list i through list_locate and through list_element by
  // position from the front and from the back; outside the list all fail.
  void expect_at(int i, int64_t p) {
    const int64_t size = int64_t(models[i].size());
    ASSERT_EQ(int64_t(block<ListBlock>(lists[i].val)->size), size);
    const std::string where = "list " + std::to_string(i) + " position " + std::to_string(p);
    addr_t eb = 0, from_back_eb = 0;
    uint32_t slot;
    const bool inside = p >= 1 && p <= size;
    EXPECT_EQ(list_locate(lists[i].val, uint32_t(p), &eb, &slot), inside) << where;
    addr_t at = list_element(lists[i].val, int32_t(p), &eb);
    addr_t from_back = list_element(lists[i].val, int32_t(p - size - 1), &from_back_eb);
    if (!inside) {
      EXPECT_EQ(at, 0u) << where;
      if (p == size + 1) {
        EXPECT_EQ(from_back, 0u) << where << " from the back";
      }
      return;
    }
    ASSERT_NE(at, 0u) << where;
    EXPECT_EQ(int32_t(desc_at(at).val), models[i][size_t(p - 1)]) << where;
    EXPECT_EQ(at, eb + 28 + 8 * slot) << where;
    EXPECT_EQ(from_back, at) << where << " from the back";
    EXPECT_EQ(from_back_eb, eb) << where << " from the back";
  }

  // Orders of visiting the positions of a list of n elements.
  using Order = std::function<std::vector<int64_t>(int64_t n, const Descriptor& list)>;
  static std::vector<int64_t> all(int64_t n) {
    std::vector<int64_t> ps;
    for (int64_t p = 1; p <= n; ++p) ps.push_back(p);
    return ps;
  }
  static std::vector<int64_t> shuffled(int64_t n) {
    std::vector<int64_t> ps = all(n);
    std::shuffle(ps.begin(), ps.end(), std::mt19937(uint32_t(n)));
    return ps;
  }
  struct NamedOrder {
    const char* name;
    Order positions;
  };
  static std::vector<NamedOrder> orders() {
    return {
        {"forward", [](int64_t n, const Descriptor&) { return all(n); }},
        {"backward",
         [](int64_t n, const Descriptor&) {
           std::vector<int64_t> ps = all(n);
           std::reverse(ps.begin(), ps.end());
           return ps;
         }},
        {"every seventh forward, then every fifth backward",
         [](int64_t n, const Descriptor&) {
           std::vector<int64_t> ps;
           for (int64_t p = 1; p <= n; p += 7) ps.push_back(p);
           for (int64_t p = n; p >= 1; p -= 5) ps.push_back(p);
           return ps;
         }},
        {"random", [](int64_t n, const Descriptor&) { return shuffled(n); }},
        {"from both ends in turn",
         [](int64_t n, const Descriptor&) {
           std::vector<int64_t> ps;
           for (int64_t a = 1, b = n; a <= b; ++a, --b) ps.insert(ps.end(), {a, b});
           return ps;
         }},
        {"first and last of each block, far apart",
         [](int64_t, const Descriptor& list) {
           std::vector<int64_t> edges;
           int64_t start = 1;
           for (addr_t eb = block<ListBlock>(list.val)->first_block; eb; eb = block<ListElemBlock>(eb)->next_block) {
             uint32_t used = block<ListElemBlock>(eb)->used_count;
             if (used) edges.insert(edges.end(), {start, start + used - 1});
             start += used;
           }
           std::vector<int64_t> ps;
           for (size_t a = 0, b = edges.size() / 2; b < edges.size(); ++a, ++b) ps.insert(ps.end(), {edges[a], edges[b]});
           return ps;
         }},
    };
  }
  // Every position of list i in the order, and positions outside it.
  void expect_all(int i, const Order& order) {
    const int64_t n = int64_t(models[i].size());
    for (int64_t p : order(n, lists[i])) expect_at(i, p);
    for (int64_t p : {int64_t(0), n + 1, n + 1000, -n - 1, int64_t(INT32_MIN), int64_t(INT32_MAX)}) expect_at(i, p);
  }
  void expect_all(int i) {
    for (const NamedOrder& o : orders()) {
      SCOPED_TRACE(o.name);
      expect_all(i, o.positions);
    }
  }
};

TEST_F(ListLocateTest, FindsEveryPositionInAnyOrder) {
  for (const NamedOrder& o : orders()) {
    SCOPED_TRACE(o.name);
    for (bool empty_between : {false, true}) {
      long_chain(0, empty_between);
      expect_all(0, o.positions);
      // Twice: the second pass starts from what the first left behind.
      expect_all(0, o.positions);
    }
  }
  chain(0, {5});
  expect_all(0);
  chain(0, {0, 1, 0});
  expect_all(0);
}

// Each step changes the chain where list_locate last was, or where its
// index of the chain holds: blocks linked and unlinked at both ends, the
// counts of the end blocks, and the block it last found leaving the chain.
TEST_F(ListLocateTest, StaysRightAsTheListChanges) {
  struct Step {
    const char* what;
    std::function<void()> change;
    int count;  // 0: all but one element
  };
  auto get1 = [this] { get(0, 1); };
  auto push1 = [this] { push(0, 1); };
  auto put1 = [this] { put(0, 1); };
  auto pull1 = [this] { pull(0, 1); };
  const std::vector<Step> steps = {
      {"get from the front block", get1, 1},
      {"get through the front blocks", get1, 9},
      {"push into the front block", push1, 1},
      {"push new front blocks", push1, 30},
      {"put into the back block", put1, 1},
      {"put new back blocks", put1, 40},
      {"pull from the back block", pull1, 1},
      {"pull through the back blocks", pull1, 60},
      {"get through the front blocks again", get1, 35},
      {"put after the index was made", put1, 25},
      {"pull all but one", pull1, 0},
      {"push onto a single element", push1, 3},
  };
  long_chain(0);
  expect_all(0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    int count = step.count ? step.count : int(models[0].size()) - 1;
    // One at a time, each between locating the middle element and the
    // elements around it (the first of them where the list was located
    // before the change) and near both ends; then all positions.
    for (int k = 0; k < count; ++k) {
      const int64_t m = int64_t(models[0].size()) / 2;
      expect_at(0, m);
      step.change();
      const int64_t n = int64_t(models[0].size());
      for (int64_t p : {m, m - 3, m - 2, m - 1, m + 1, m + 2, m + 3, int64_t(2), n - 1})
        if (p >= 0) expect_at(0, p);
    }
    expect_all(0);
  }
}

// The block where the list was last located is emptied and unlinked at
// one end, and new blocks are linked there: positions in them are found.
TEST_F(ListLocateTest, LocatedBlockLeavesTheChain) {
  struct Case {
    const char* end;
    std::vector<uint32_t> counts;
    int64_t located;
    std::function<void(int)> remove, add;
    int removed, added;
    int64_t then;
  };
  const std::vector<Case> cases = {
      {"back", {0, 50, 3, 3}, 52, [this](int n) { pull(0, n); }, [this](int n) { put(0, n); }, 7, 30, 60},
      {"front", {3, 3, 50, 0}, 5, [this](int n) { get(0, n); }, [this](int n) { push(0, n); }, 7, 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    chain(0, c.counts);
    expect_at(0, c.located);
    c.remove(c.removed);
    c.add(c.added);
    expect_at(0, c.then);
    expect_all(0);
  }
}

TEST_F(ListLocateTest, EmptyingAndRefillingFromEitherEnd) {
  long_chain(0);
  expect_all(0);
  pull(0, int(models[0].size()));
  for (int64_t p : {0, 1, 2}) expect_at(0, p);
  put(0, 20);
  expect_all(0);
  get(0, int(models[0].size()));
  push(0, 20);
  expect_all(0);
}

// Collections slide the blocks down over the garbage made among them; what
// list_locate knew of their places is then void. The list headers stay
// where they were, as nothing lies before them.
TEST_F(ListLocateTest, StaysRightWhenCollectionsMoveTheBlocks) {
  long_chain(0, false, true);
  long_chain(1, false, true);
  expect_all(0);
  expect_all(1);
  const addr_t headers[2] = {lists[0].val, lists[1].val};
  const addr_t middle = block<ListElemBlock>(block<ListBlock>(lists[0].val)->first_block)->next_block;
  ASSERT_TRUE(garbage_collect(COLLECT_BLOCKS, 0));
  ASSERT_EQ(lists[0].val, headers[0]);
  ASSERT_NE(block<ListElemBlock>(block<ListBlock>(lists[0].val)->first_block)->next_block, middle)
      << "the collection moved no block";
  expect_all(0);
  EXPECT_NE(lists[1].val, headers[1]);
  expect_all(1);

  // Every allocation collects, and each new element block lies after
  // garbage that the next collection removes.
  gc_stress = true;
  for (int round = 0; round < 5; ++round) {
    make_garbage();
    push(0, 10);
    make_garbage();
    put(1, 10);
    expect_all(0);
    expect_all(1);
  }
}

// More lists than the cache has entries, located in turn.
TEST_F(ListLocateTest, ListsLocatedInTurn) {
  for (int i = 0; i < 6; ++i) long_chain(i);
  std::mt19937 draw(7);
  for (int round = 0; round < 3000; ++round) {
    int i = round % (round < 1000 ? 2 : 6);
    int64_t n = int64_t(models[i].size());
    expect_at(i, int64_t(draw() % uint32_t(n)) + 1);
    if (round % 100 == 99) put(i == 0 ? 1 : 0, 5);
  }
}

// The storage reset between tests puts new lists where old ones were,
// with the collection count back at 0.
TEST_F(ListLocateTest, ListMadeWhereALocatedOneWas) {
  long_chain(0);
  expect_all(0);
  const addr_t old = lists[0].val;
  reset_storage_for_tests();
  init_storage(100);
  make_main_stack_for_tests(4000);
  collection_allowed = true;
  gc_stress = false;
  init_keywords();
  chain(0, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4});
  ASSERT_EQ(lists[0].val, old);
  expect_all(0);
}

TEST_F(ListLocateTest, SectionsFromAnyPosition) {
  long_chain(0);
  push(0, 3);
  const uint32_t size = uint32_t(models[0].size());
  Descriptor copy;
  for (uint32_t i = 1; i <= size + 1; ++i) {
    for (uint32_t n : {0u, 1u, 2u, 5u, size + 1 - i}) {
      if (i + n > size + 1) continue;
      ASSERT_TRUE(list_section_copy(lists[0], i, n, &copy));
      ASSERT_EQ(block<ListBlock>(copy.val)->size, n);
      for (uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(int32_t(first(copy)->slots[k].val), models[0][i - 1 + k]) << "from " << i << ", " << n;
    }
  }
}

}  // namespace

}  // namespace tarn
