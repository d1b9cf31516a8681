// The shape of lists: how many element blocks the list functions make, how
// large, and where the elements sit in them.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace

}  // namespace tarn
