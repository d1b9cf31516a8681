// Hashed storage: the hash number of each kind of value, creation at a size,
// growth and shrinking keeping every chain in its slot and in order, and the
// traversal that produces every element once while the structure grows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "blocks.h"
#include "compare.h"
#include "hash_index.h"
#include "hashed.h"
#include "hashing.h"
#include "roots.h"
#include "runtime_fixture.h"
#include "storage.h"

namespace tarn {
namespace {

class HashingTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    hash_index_clear();  // the serial numbers start again
  }
  void TearDown() override {
    hash_index_clear();
    RuntimeTest::TearDown();
  }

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

// The side index of long structures. Each test drives an indexed structure
// and a twin that never gets an index (its links come from walking the
// chains here) through the same operations, and compares them.
class HashIndexTest : public HashingTest {
 protected:
  // The place of a key by walking its chain, as lookups did before the index.
  static addr_t walked_link(addr_t blk, const Descriptor& key, uint32_t h, bool* found) {
    addr_t link = hash_slot(blk, h);
    while (addr_t e = word_at(link)) {
      if (element_hash(e) > h) break;
      if (element_hash(e) == h && same_value(element_key(e), key)) {
        *found = true;
        return link;
      }
      link = e + 4;
    }
    *found = false;
    return link;
  }

  // Adds the key to the set in `set` (a root) unless present, as insert()
  // does: the element is made before the lookup. With `walk` the place comes
  // from walked_link, so the set never gets an index.
  static void insert_key(Descriptor& set, const Descriptor& key, bool walk = false) {
    Roots<1> k;
    k[0] = key;
    uint32_t h = hash_value(k[0]);
    addr_t e = alloc_set_elem(k[0], h);
    ASSERT_NE(e, 0u);
    bool found;
    addr_t link = walk ? walked_link(set.val, k[0], h, &found) : hash_lookup(set.val, k[0], h, &found);
    if (found) {
      free_newest_block(e);
      return;
    }
    hash_insert(set.val, e, link);
    set.val = hash_grow_if_crowded(set.val);
  }

  static bool remove_key(const Descriptor& set, const Descriptor& key, bool walk = false) {
    bool found;
    uint32_t h = hash_value(key);
    addr_t link = walk ? walked_link(set.val, key, h, &found) : hash_lookup(set.val, key, h, &found);
    if (found) hash_remove(set.val, link);
    return found;
  }

  // The members in generation order.
  static std::vector<std::string> members(addr_t blk) {
    std::vector<std::string> out;
    HashGenState state;
    for (addr_t e = hash_gen_first(blk, &state); e; e = hash_gen_next(blk, &state, e))
      out.push_back(show(element_key(e)));
    return out;
  }

  static std::string show(const Descriptor& d) {
    if (is_qualifier(d)) return "\"" + std::string(string_text(d)) + "\"";
    if (d.tag == TAG_INTEGER) return std::to_string(int32_t(d.val));
    if (d.tag == TAG_REAL) return std::to_string(real_value(d.val)) + "r";
    if (d.tag == TAG_LIST) return "list" + std::to_string(block<ListBlock>(d.val)->serial);
    return "kind" + std::to_string(type_code(d)) + "@" + std::to_string(hash_value(d));
  }

  static Descriptor real(double x) { return make_block_value(TC_REAL, alloc_real(x)); }
  static Descriptor large(std::vector<uint16_t> digits, bool negative = false) {
    addr_t b = alloc_large_int(uint32_t(digits.size()));
    LargeIntBlock* l = block<LargeIntBlock>(b);
    for (size_t i = 0; i < digits.size(); ++i) l->digits[i] = digits[i];
    l->msd_index = 0;
    l->sign = negative;
    return make_block_value(TC_LARGE_INT, b);
  }
  static Descriptor cset(std::string members) {
    addr_t c = alloc_cset();
    for (unsigned char ch : members) cset_add(block<CsetBlock>(c), ch);
    return make_block_value(TC_CSET, c);
  }

  // Key i of a mixed population: integers, reals, strings, strings that all
  // share one hash number (same ten first bytes, same length), large
  // integers and csets.
  static Descriptor mixed_key(int i) {
    switch (i % 6) {
      case 0:
        return make_int(i);
      case 1:
        return real(i + 0.5);
      case 2:
        return str("key" + std::to_string(i));
      case 3:
        return str("abcdefghij" + std::to_string(100000 + i));
      case 4:
        return large({1, uint16_t(i >> 16), uint16_t(i)}, i % 4 == 0);
      default:
        return cset({char(128 + i % 128), char(i / 128 % 128)});
    }
  }

  static constexpr int MANY = 3000;  // well past the size at which an index is built
};

TEST_F(HashIndexTest, KeysOfEveryKindAreFoundExactlyWhenEquivalent) {
  Roots<2> r;  // the indexed set; a list key
  r[0] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
  for (int i = 0; i < MANY; ++i) insert_key(r[0], mixed_key(i));
  r[1] = make_block_value(TC_LIST, alloc_list(0));
  insert_key(r[0], r[1]);
  for (const Descriptor& d : {make_int(1), real(-0.0), str(""), cset("")}) insert_key(r[0], d);
  ASSERT_EQ(hashed_header(r[0].val)->size, uint32_t(MANY + 5));
  ASSERT_EQ(hash_index_count(), 1u);

  struct Case {
    const char* what;
    Descriptor probe;
    bool found;
  } cases[] = {
      {"integer 1", make_int(1), true},
      {"real 1.0 is not integer 1", real(1.0), false},
      {"string 1 is not integer 1", str("1"), false},
      {"real in another block", real(7.5), true},
      {"0.0 equals -0.0", real(0.0), true},
      {"string in another block", str("key8"), true},
      {"string not present", str("key9"), false},
      {"string sharing the hash of many", str("abcdefghij100003"), true},
      {"same hash, not present", str("abcdefghij099999"), false},
      {"empty string", str(""), true},
      {"equal large integer", large({1, 0, 10}, false), true},
      {"large integer of the other sign", large({1, 0, 10}, true), false},
      {"negative large integer", large({1, 0, 4}, true), true},
      {"equal cset", cset({char(128 + 11), char(0)}), true},
      {"cset not present", cset("zz"), false},
      {"empty cset", cset(""), true},
      {"the list itself", r[1], true},
      {"another empty list", make_block_value(TC_LIST, alloc_list(0)), false},
      {"integer past the end", make_int(MANY * 6), false},
  };
  for (const Case& c : cases) {
    bool found, walked;
    uint32_t h = hash_value(c.probe);
    addr_t link = hash_lookup(r[0].val, c.probe, h, &found);
    addr_t expected = walked_link(r[0].val, c.probe, h, &walked);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(walked, c.found) << c.what;
    EXPECT_EQ(link, expected) << c.what;
    EXPECT_EQ(hash_find(r[0].val, c.probe, h), c.found ? word_at(expected) : 0u) << c.what;
  }
  EXPECT_TRUE(hash_index_agrees(r[0].val));
}

TEST_F(HashIndexTest, OrderIsTheSameWithAndWithoutTheIndex) {
  Roots<2> r;  // indexed, walked
  for (int k = 0; k < 2; ++k) r[k] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
  std::vector<size_t> index_counts;
  for (int i = 0; i < MANY; ++i) {
    insert_key(r[0], mixed_key(i));
    insert_key(r[1], mixed_key(i), true);
    if (i % 500 == 0) index_counts.push_back(hash_index_count());
  }
  // None while short; one once the chains grew long.
  EXPECT_EQ(index_counts.front(), 0u);
  EXPECT_EQ(index_counts.back(), 1u);
  EXPECT_EQ(members(r[0].val), members(r[1].val));
  EXPECT_EQ(check_layout(r[0].val).size(), size_t(MANY));
  EXPECT_TRUE(hash_index_agrees(r[0].val));
}

TEST_F(HashIndexTest, DeletionsAndInsertionsKeepChainsAndIndexInStep) {
  Roots<2> r;
  for (int k = 0; k < 2; ++k) r[k] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
  auto both_insert = [&](int i) {
    insert_key(r[0], mixed_key(i));
    insert_key(r[1], mixed_key(i), true);
  };
  auto both_remove = [&](int i) {
    Roots<1> k;
    k[0] = mixed_key(i);
    bool a = remove_key(r[0], k[0]);
    EXPECT_EQ(a, remove_key(r[1], k[0], true)) << i;
    return a;
  };
  auto same = [&](const char* what) {
    EXPECT_EQ(members(r[0].val), members(r[1].val)) << what;
    check_layout(r[0].val);
  };
  for (int i = 0; i < MANY; ++i) both_insert(i);
  ASSERT_EQ(hash_index_count(), 1u);

  // Every third (heads, tails and middles of chains, and of the run of
  // strings sharing a hash), then some again and some new ones.
  for (int i = 0; i < MANY; i += 3) EXPECT_TRUE(both_remove(i));
  EXPECT_FALSE(both_remove(0));
  same("after removals");
  EXPECT_TRUE(hash_index_agrees(r[0].val));
  for (int i = 0; i < MANY; i += 6) both_insert(i);
  for (int i = MANY; i < MANY + 300; ++i) both_insert(i);
  same("after reinsertion");
  EXPECT_TRUE(hash_index_agrees(r[0].val));

  // Short again: the index goes, lookups walk the chains, and it comes
  // back once the structure is long.
  for (int i = 0; i < MANY + 300; ++i)
    if (i % 50) both_remove(i);
  EXPECT_EQ(hash_index_count(), 0u);
  same("short");
  for (int i = 0; i < MANY; i += 50) {
    bool found;
    Descriptor k = mixed_key(i);
    hash_lookup(r[0].val, k, hash_value(k), &found);
    EXPECT_TRUE(found) << i;
  }
  for (int i = 0; i < MANY; ++i) both_insert(MANY + 1000 + i);
  EXPECT_EQ(hash_index_count(), 1u);
  same("long again");
  EXPECT_TRUE(hash_index_agrees(r[0].val));
}

TEST_F(HashIndexTest, FollowsElementsThatCollectionsMove) {
  make_main_stack_for_tests(4000);
  Roots<2> r;
  for (int k = 0; k < 2; ++k) r[k] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
  // Garbage between the elements, so that each compaction slides them down.
  uint32_t collections = storage_stats.collections;
  for (int i = 0; i < MANY; ++i) {
    for (int g = 0; g < 3; ++g) alloc_real(g);
    insert_key(r[0], mixed_key(i));
    insert_key(r[1], mixed_key(i), true);
  }
  EXPECT_GT(storage_stats.collections, collections + 3);
  ASSERT_EQ(hash_index_count(), 1u);

  struct Case {
    const char* what;
    int collections;  // before the next use of the index
    bool garbage;     // dead blocks among the newest elements first
  } cases[] = {
      {"one collection", 1, true},
      {"three collections in a row", 3, true},
      {"a collection that moves nothing", 1, false},
  };
  int added = MANY;
  size_t builds = hash_index_builds();
  for (const Case& c : cases) {
    if (c.garbage)
      for (int end = added + 200; added < end; ++added) {
        alloc_real(added);
        insert_key(r[0], mixed_key(added));
        insert_key(r[1], mixed_key(added), true);
      }
    std::vector<addr_t> before = check_layout(r[0].val);
    for (int k = 0; k < c.collections; ++k) ASSERT_TRUE(garbage_collect(COLLECT_BLOCKS, 0));
    std::vector<addr_t> after = check_layout(r[0].val);
    if (c.garbage) {
      EXPECT_NE(before, after) << c.what << ": nothing moved";
    }
    for (int i = 0; i < added + 10; ++i) {
      Descriptor k = mixed_key(i);
      bool found, walked;
      uint32_t h = hash_value(k);
      addr_t link = hash_lookup(r[0].val, k, h, &found);
      ASSERT_EQ(link, walked_link(r[0].val, k, h, &walked)) << c.what << " " << i;
      ASSERT_EQ(found, walked) << c.what << " " << i;
    }
    EXPECT_TRUE(hash_index_agrees(r[0].val)) << c.what;
    EXPECT_EQ(members(r[0].val), members(r[1].val)) << c.what;
  }
  EXPECT_EQ(hash_index_builds(), builds) << "relinked, not built again";
}

TEST_F(HashIndexTest, SurvivesACollectionAtEveryAllocation) {
  make_main_stack_for_tests(4000);
  Roots<2> r;
  for (int k = 0; k < 2; ++k) r[k] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
  for (int i = 0; i < 1500; ++i) {
    insert_key(r[0], mixed_key(i));
    insert_key(r[1], mixed_key(i), true);
  }
  size_t builds = hash_index_builds();
  gc_stress = true;
  for (int i = 0; i < 1500; i += 2) {
    Roots<1> k;
    k[0] = mixed_key(i);
    EXPECT_TRUE(remove_key(r[0], k[0]));
    remove_key(r[1], k[0], true);
    insert_key(r[0], mixed_key(i + 1500));
    insert_key(r[1], mixed_key(i + 1500), true);
  }
  gc_stress = false;
  EXPECT_EQ(hash_index_builds(), builds) << "relinked, not built again";
  EXPECT_TRUE(hash_index_agrees(r[0].val));
  EXPECT_EQ(members(r[0].val), members(r[1].val));
}

TEST_F(HashIndexTest, GenerationWhileInsertingIsUnchanged) {
  Roots<4> r;  // two sets and the element each walk produced last
  for (int k = 0; k < 2; ++k) {
    r[k] = make_block_value(TC_SET, hash_alloc(TC_SET, 0, 0));
    for (int i = 0; i < MANY; ++i) insert_key(r[k], mixed_key(i), k == 1);
  }
  ASSERT_EQ(hash_index_count(), 1u);
  std::vector<std::string> produced[2];
  for (int k = 0; k < 2; ++k) {
    HashGenState state;
    int step = 0;
    for (addr_t e = hash_gen_first(r[k].val, &state); e; e = hash_gen_next(r[k].val, &state, r[2 + k].val)) {
      r.hold_block(2 + k, e);
      produced[k].push_back(show(element_key(e)));
      if (++step % 7 == 0) insert_key(r[k], mixed_key(MANY + step), k == 1);
    }
  }
  EXPECT_EQ(produced[0], produced[1]);
  EXPECT_EQ(members(r[0].val), members(r[1].val));
  EXPECT_TRUE(hash_index_agrees(r[0].val));
}

TEST_F(HashIndexTest, TableElementsMadeFromTrappedVariables) {
  make_main_stack_for_tests(4000);
  Roots<3> r;  // the table; a trapped variable; its key
  r[0] = make_block_value(TC_TABLE, hash_alloc(TC_TABLE, 0, 0));
  auto key = [](int i) { return str("t" + std::to_string(i)); };
  auto assign = [&](const Descriptor& key, int32_t v) {
    Roots<1> k;
    k[0] = key;
    addr_t tv = alloc_table_elem_tv(r[0].val, k[0], hash_value(k[0]));
    ASSERT_NE(tv, 0u);
    assign_table_element({TAG_TABLE_ELEM_TV, tv}, make_int(v));
  };
  for (int i = 0; i < MANY; ++i) assign(key(i), i);
  ASSERT_EQ(hash_index_count(), 1u);

  // A trapped variable for an absent key, whose key another one then
  // inserts: it reads and assigns the element that one made.
  r[2] = str("late");
  r[1] = {TAG_TABLE_ELEM_TV, alloc_table_elem_tv(r[0].val, r[2], hash_value(r[2]))};
  EXPECT_TRUE(same_desc(table_element_value(r[1].val), NULL_DESC));
  assign(r[2], 5);
  EXPECT_EQ(table_element_value(r[1].val).val, 5u);
  assign_table_element(r[1], make_int(6));
  EXPECT_EQ(hashed_header(r[0].val)->size, uint32_t(MANY + 1));

  ASSERT_TRUE(garbage_collect(COLLECT_BLOCKS, 0));
  for (int i = 0; i < MANY; ++i) {
    Descriptor k = key(i);
    addr_t e = hash_find(r[0].val, k, hash_value(k));
    ASSERT_NE(e, 0u) << i;
    EXPECT_EQ(block<TableElemBlock>(e)->value.val, uint32_t(i));
  }
  addr_t late = hash_find(r[0].val, r[2], hash_value(r[2]));
  ASSERT_NE(late, 0u);
  EXPECT_EQ(block<TableElemBlock>(late)->value.val, 6u);
  EXPECT_TRUE(hash_index_agrees(r[0].val));
}

}  // namespace
}  // namespace tarn
