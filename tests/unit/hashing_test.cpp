// Hashed storage: the hash number of each kind of value, creation at a size,
// growth and shrinking keeping every chain in its slot and in order, and the
// traversal that produces every element once while the structure grows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "blocks.h"
#include "hashing.h"
#include "runtime_fixture.h"
#include "storage.h"

namespace tarn {
namespace {

class HashingTest : public RuntimeTest {
 protected:
  // Adds an element with the key and hash unless one is present; the
  // structure grows by the rule of insert. Returns the block's address.
  static addr_t add(addr_t blk, const Descriptor& key, uint32_t h) {
    bool found;
    addr_t link = hash_lookup(blk, key, h, &found);
    if (found) return blk;
    addr_t e = alloc_set_elem(key, h);
    EXPECT_NE(e, 0u);
    hash_insert(blk, e, link);
    return hash_grow_if_crowded(blk);
  }
  static addr_t add_int(addr_t blk, int32_t v) {
    Descriptor d = make_int(v);
    return add(blk, d, hash_value(d));
  }

  static int segments(addr_t blk) {
    int k = 0;
    while (k < HASH_SEGMENT_COUNT && hashed_header(blk)->segments[k]) ++k;
    return k;
  }

  // Every element sits in slot hash AND mask, chains ascend by hash, the
  // segments are used without gaps, and size counts the elements. Returns
  // the elements in slot order.
  static std::vector<addr_t> check_layout(addr_t blk) {
    const SetBlock* s = hashed_header(blk);
    int k = segments(blk);
    EXPECT_EQ(s->mask + 1, 4u << (k - 1));
    for (int i = k; i < HASH_SEGMENT_COUNT; ++i) EXPECT_EQ(s->segments[i], 0u) << "gap at " << i;
    std::vector<addr_t> all;
    for (int i = 0; i < k; ++i) {
      EXPECT_EQ(block<SegmentBlock>(s->segments[i])->block_size, 8 + 4 * segment_slots(i));
      for (uint32_t j = 0; j < segment_slots(i); ++j) {
        uint32_t global = segment_first_slot(i) + j;
        uint32_t last = 0;
        for (addr_t e = block<SegmentBlock>(s->segments[i])->slots[j]; e; e = element_chain(e)) {
          EXPECT_EQ(element_hash(e) & s->mask, global);
          EXPECT_GE(element_hash(e), last) << "chain out of order in slot " << global;
          last = element_hash(e);
          all.push_back(e);
        }
      }
    }
    EXPECT_EQ(all.size(), s->size);
    return all;
  }
};

TEST_F(HashingTest, HashOfEachKindOfValue) {
  auto large = [](std::vector<uint16_t> digits, uint32_t msd) {
    addr_t b = alloc_large_int(uint32_t(digits.size()));
    LargeIntBlock* l = block<LargeIntBlock>(b);
    for (size_t i = 0; i < digits.size(); ++i) l->digits[i] = digits[i];
    l->msd_index = msd;
    return make_block_value(TC_LARGE_INT, b);
  };
  auto cset = [](std::string members) {
    addr_t c = alloc_cset();
    for (unsigned char ch : members) cset_add(block<CsetBlock>(c), ch);
    return make_block_value(TC_CSET, c);
  };
  auto with_serial = [](TypeCode kind, uint32_t serial) {
    addr_t b = kind == TC_LIST ? alloc_list(0) : alloc_set_or_table(kind);
    word_at(b + 8) = serial;
    return make_block_value(kind, b);
  };
  addr_t proc = alloc_list_block(4, 0, 0);  // room for a procedure block's fields
  block<ProcBlock>(proc)->kind = TC_PROC;
  block<ProcBlock>(proc)->name = str("abc");

  struct Case {
    const char* what;
    Descriptor value;
    uint32_t hash;
  } cases[] = {
      {"string abc", str("abc"), 5051169},
      {"empty string", str(""), 0},
      // Only the first ten bytes count, then the length.
      {"eleven bytes", str("abcdefghijk"), 1173816162},
      {"eleven bytes, last differs", str("abcdefghijz"), 1173816162},
      {"ten bytes", str("abcdefghij"), 1173816161},
      {"integer 0", make_int(0), 0},
      {"integer 1", make_int(1), 12},
      {"integer -1, zero fill", make_int(-1), 4194291},
      {"real 1.0", make_block_value(TC_REAL, alloc_real(1.0)), 1129},
      {"real -2.5, low word of a negative", make_block_value(TC_REAL, alloc_real(-2.5)), 4294964473u},
      {"real beyond 64 bits", make_block_value(TC_REAL, alloc_real(1e300)), 0},
      {"large 2^32", large({1, 0, 0}, 0), 131328},
      {"large with a free leading digit", large({0, 0x1234, 0x00FF}, 1), 79103},
      {"empty cset", cset(""), 0},
      {"cset a", cset("a"), 189190},
      {"list serial 1", with_serial(TC_LIST, 1), 12},
      {"set serial 1", with_serial(TC_SET, 1), 12},
      {"table serial, sign fill", with_serial(TC_TABLE, 200000), 4293361859u},
      {"procedure: its name", make_block_value(TC_PROC, proc), 5051169},
      {"null", NULL_DESC, 0},
      {"file", make_block_value(TC_FILE, 0), 5},
      {"co-expression", make_block_value(TC_COEXPR, 0), 18},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_value(c.value), c.hash) << c.what;
}

TEST_F(HashingTest, CreationAtASize) {
  struct Case {
    uint32_t slots, n, mask;
  } cases[] = {
      {0, 0, 3},      // an empty structure has one segment of 4 slots
      {0, 20, 3},     // 4 slots hold 20
      {0, 21, 7},     // (21 + 4) / 5 = 5 slots needed
      {0, 100, 31},   // 20 slots needed
      {16, 0, 15},    // a copy asks for the original's slots
      {17, 0, 31},
      {1000, 0, 127},  // never more than six segments
  };
  for (const Case& c : cases) {
    addr_t s = hash_alloc(TC_SET, c.slots, c.n);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(hashed_header(s)->mask, c.mask) << c.slots << " " << c.n;
    EXPECT_EQ(hashed_header(s)->size, 0u);
    check_layout(s);
  }
  addr_t t = hash_alloc(TC_TABLE, 0, 0);
  EXPECT_EQ(block<TableBlock>(t)->kind, uint32_t(TC_TABLE));
  EXPECT_TRUE(same_desc(block<TableBlock>(t)->default_value, NULL_DESC));
}

TEST_F(HashingTest, GrowthAfterFiveElementsPerSlotAndNeverPastSixSegments) {
  addr_t s = hash_alloc(TC_SET, 0, 0);
  std::map<int, uint32_t> mask_after;  // members inserted -> mask
  for (int v = 1; v <= 700; ++v) {
    s = add_int(s, v * 7919);
    mask_after[v] = hashed_header(s)->mask;
  }
  EXPECT_EQ(mask_after[20], 3u);
  EXPECT_EQ(mask_after[21], 7u);
  EXPECT_EQ(mask_after[40], 7u);
  EXPECT_EQ(mask_after[41], 15u);
  EXPECT_EQ(mask_after[81], 31u);
  EXPECT_EQ(mask_after[161], 63u);
  EXPECT_EQ(mask_after[321], 127u);
  EXPECT_EQ(mask_after[700], 127u);
  EXPECT_EQ(check_layout(s).size(), 700u);
  for (int v = 1; v <= 700; ++v) {
    bool found;
    hash_lookup(s, make_int(v * 7919), hash_value(make_int(v * 7919)), &found);
    EXPECT_TRUE(found) << v;
  }
}

TEST_F(HashingTest, EqualHashesKeepInsertionOrderThroughGrowthAndRemoval) {
  // Strings that agree in their first ten bytes and in length share a hash.
  addr_t s = hash_alloc(TC_SET, 0, 0);
  std::vector<Descriptor> same;
  for (char c = 'a'; c <= 'f'; ++c) same.push_back(str(std::string("abcdefghij") + c));
  for (const Descriptor& d : same) s = add(s, d, hash_value(d));
  for (int v = 0; v < 40; ++v) s = add_int(s, v);
  ASSERT_EQ(hashed_header(s)->mask, 15u);
  std::vector<addr_t> all = check_layout(s);
  std::vector<char> order;
  for (addr_t e : all)
    if (is_qualifier(element_key(e))) order.push_back(char(string_bytes(element_key(e))[10]));
  EXPECT_EQ(std::string(order.begin(), order.end()), "abcdef");

  // Removing the middle one relinks its neighbours.
  bool found;
  addr_t link = hash_lookup(s, same[2], hash_value(same[2]), &found);
  ASSERT_TRUE(found);
  hash_remove(s, link);
  hash_lookup(s, same[2], hash_value(same[2]), &found);
  EXPECT_FALSE(found);
  hash_lookup(s, same[3], hash_value(same[3]), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(check_layout(s).size(), 45u);
}

TEST_F(HashingTest, ShrinkingMergesChainsInOrder) {
  addr_t s = hash_alloc(TC_SET, 128, 0);
  for (int v = 0; v < 10; ++v) s = add_int(s, v * 1000);
  for (char c = 'a'; c <= 'c'; ++c) {
    Descriptor d = str(std::string("zzzzzzzzzz") + c);
    s = add(s, d, hash_value(d));
  }
  ASSERT_EQ(hashed_header(s)->mask, 127u);
  hash_shrink_if_sparse(s);
  // 13 members: 16 slots are more than it has, 8 are not.
  EXPECT_EQ(hashed_header(s)->mask, 7u);
  EXPECT_EQ(check_layout(s).size(), 13u);

  // One segment is the least; a structure that is full enough stays.
  addr_t empty = hash_alloc(TC_SET, 64, 0);
  hash_shrink_if_sparse(empty);
  EXPECT_EQ(hashed_header(empty)->mask, 3u);
  addr_t full = hash_alloc(TC_SET, 8, 0);
  for (int v = 0; v < 8; ++v) full = add_int(full, v);
  hash_shrink_if_sparse(full);
  EXPECT_EQ(hashed_header(full)->mask, 7u);
}

TEST_F(HashingTest, TraversalProducesEachElementOnceWhileGrowing) {
  // Grows at several points of the walk, by one or several segments at a
  // time; some members share a hash number, so the walk is also resumed
  // between elements of equal hash.
  struct Case {
    const char* what;
    int start;          // members before the walk
    size_t grow_at;     // step after which members are added
    int added;          // how many
  } cases[] = {
      {"one growth after the first", 20, 1, 1},
      {"three growths at once", 20, 1, 140},
      {"growth in the middle", 30, 17, 60},
      {"growth near the end", 30, 28, 400},
      {"no growth", 20, 5, 0},
  };
  for (const Case& c : cases) {
    addr_t s = hash_alloc(TC_SET, 0, 0);
    std::set<addr_t> original;
    for (int v = 0; v < c.start; ++v) {
      Descriptor d = v % 3 ? make_int(v * 31) : str("abcdefghij" + std::to_string(v % 10));
      s = add(s, d, hash_value(d));
    }
    for (addr_t e : check_layout(s)) original.insert(e);
    std::multiset<addr_t> produced;
    HashGenState state;
    size_t step = 0;
    for (addr_t e = hash_gen_first(s, &state); e; e = hash_gen_next(s, &state, e)) {
      produced.insert(e);
      if (++step == c.grow_at)
        for (int v = 0; v < c.added; ++v) s = add_int(s, 100000 + v * 977);
    }
    for (addr_t e : original) EXPECT_EQ(produced.count(e), 1u) << c.what;
    for (addr_t e : produced) EXPECT_EQ(produced.count(e), 1u) << c.what << ": repeated";
    check_layout(s);
  }
}

TEST_F(HashingTest, TraversalInSlotOrderAndWalkFromTheHighestSlotDown) {
  addr_t s = hash_alloc(TC_SET, 0, 0);
  for (int v : {0, 1, 2, 3, 4, 5, 6, 7}) s = add_int(s, v);
  // Hashes 0, 12, 25, 38, 51, 64, 77, 90 fall in slots 0, 0, 1, 2, 3, 0, 1, 2.
  std::vector<int32_t> gen, walk;
  HashGenState state;
  for (addr_t e = hash_gen_first(s, &state); e; e = hash_gen_next(s, &state, e))
    gen.push_back(int32_t(element_key(e).val));
  EXPECT_EQ(gen, (std::vector<int32_t>{0, 1, 5, 2, 6, 3, 7, 4}));
  HashWalk w;
  for (addr_t e = hash_walk_next(s, &w, 0); e; e = hash_walk_next(s, &w, e))
    walk.push_back(int32_t(element_key(e).val));
  EXPECT_EQ(walk, (std::vector<int32_t>{4, 3, 7, 2, 6, 0, 1, 5}));

  addr_t empty = hash_alloc(TC_SET, 0, 0);
  HashWalk w2;
  EXPECT_EQ(hash_gen_first(empty, &state), 0u);
  EXPECT_EQ(hash_walk_next(empty, &w2, 0), 0u);
}

}  // namespace
}  // namespace tarn
