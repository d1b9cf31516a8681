// Images of values: outimage as error reports and traces show them, and
// build_image behind the function image; and what they and the traceback
// follow when a damaged program has left blocks and frames unsound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime_fixture.h"
#include "../../diagnostics/diagnostics_internal.h"
#include "../../storage/storage_internal.h"
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "image.h"
#include "keywords.h"
#include "storage.h"
#include "streams.h"

namespace tarn {
namespace {

// Runs the base fixture's set-up before each test, but makes the standard files only in the first
// test of a process: files_made is a function static, so it outlives the fixture object that set
// it.
class ImageTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    static bool files_made = false;
    if (!files_made) init_standard_files();
    files_made = true;
  }
};

// Copies the bytes out, so the result does not depend on the runtime's storage afterwards.
std::string text(const Descriptor& s) {
  return std::string(string_text(s));
}

// The loop variable is unsigned so that a byte such as \x90 is added as member 144 and not as a
// negative number. Duplicates and order in `chars` make no difference. The block's size is left
// uncounted; see CsetNamesCountTheMembers.
Descriptor cset_of(const std::string& chars) {
  addr_t c = alloc_cset();
  for (unsigned char ch : chars) cset_add(block<CsetBlock>(c), ch);
  return make_block_value(TC_CSET, c);
}

// Both ends are included. The counter is wider than a char, so a range up to 255 ends when it
// reaches 256 instead of wrapping round for ever.
Descriptor cset_range(unsigned from, unsigned to) {
  std::string chars;
  for (unsigned ch = from; ch <= to; ++ch) chars += char(ch);
  return cset_of(chars);
}

// The number must be one that parses as a large integer, because v.large is read whatever the
// parser made of it. A failed parse is reported by EXPECT_TRUE but does not stop the test.
Descriptor large(const char* decimal) {
  NumericValue v;
  EXPECT_TRUE(parse_numeric_string(str(decimal), &v));
  return make_block_value(TC_LARGE_INT, v.large);
}

// A list whose elements lie in one element block.
Descriptor list_of(const std::vector<Descriptor>& elems) {
  // The arguments of alloc_list_block are the number of slots, the first slot in use and the
  // number in use, so here the block is exactly full. It is both the first and the last of the
  // chain. An empty list still gets a block, one without slots.
  uint32_t n = uint32_t(elems.size());
  addr_t l = alloc_list(n);
  addr_t e = alloc_list_block(n, 0, n);
  for (uint32_t i = 0; i < n; ++i) block<ListElemBlock>(e)->slots[i] = elems[i];
  block<ListBlock>(l)->first_block = block<ListBlock>(l)->last_block = e;
  return make_block_value(TC_LIST, l);
}

// Both ends are included; a `from` above `to` gives no elements.
std::vector<Descriptor> ints(int from, int to) {
  std::vector<Descriptor> v;
  for (int i = from; i <= to; ++i) v.push_back(make_int(i));
  return v;
}

// Makes just the fixed part of a procedure block in static data. dynamic_count decides how the
// block is shown: DYN_BUILTIN as a function, DYN_RECORD as a record constructor, and a plain count
// such as 2 as a procedure. `fields` matters for constructors, whose first record gets serial 1
// from the counter set here.
addr_t proc_block(const char* name, int32_t dynamic_count, int32_t fields = 0) {
  addr_t p = static_alloc(PROC_BLOCK_BASE);
  ProcBlock* b = block<ProcBlock>(p);
  b->kind = TC_PROC;
  b->block_size = PROC_BLOCK_BASE;
  b->param_count = fields;
  b->dynamic_count = dynamic_count;
  b->first_static = 1;  // a constructor's record serial counter
  uint32_t n = uint32_t(std::strlen(name));
  b->name = make_string(n, static_text(name, n));
  return p;
}

// Each call uses up one serial of the constructor, so the order in which a test makes its records
// decides the numbers in the expected texts.
Descriptor record_of(addr_t constructor, const std::vector<Descriptor>& fields) {
  addr_t r = alloc_record(uint32_t(fields.size()), constructor);
  for (size_t i = 0; i < fields.size(); ++i) block<RecordBlock>(r)->fields[i] = fields[i];
  return make_block_value(TC_RECORD, r);
}

// At depth 0 a list or record is shown with its contents; at depth 1, as if it lay inside another
// structure, only with its size.
std::string written(const Descriptor& d, int depth = 0) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  outimage(f, d, depth);
  // The stream must be closed before buf and len are read: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// What write_image puts out within a bound of `bound` bytes.
std::string written_within(const Descriptor& d, uint64_t bound) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  // The bound covers the image's own bytes and the closing "..." comes on top, so a bound of 20
  // can give 23 bytes.
  BoundedOutput out(f, bound);
  write_image(out, d, 0);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// A refusal becomes the word "failed", so that it can stand in a table of expected texts. A string
// value cannot be mistaken for it, since its image has quotes.
std::string built(const Descriptor& d) {
  Descriptor r;
  if (!build_image(d, &r)) return "failed";
  return text(r);
}

// outimage's and build_image's texts of one value.
struct ImageCase {
  std::string label;
  Descriptor value;
  std::string out;    // by outimage
  std::string image;  // by build_image
};

// Both writers are run on the same value, outimage first. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch, and the label tells which row failed.
void check(const std::vector<ImageCase>& cases) {
  for (const ImageCase& c : cases) {
    EXPECT_EQ(written(c.value), c.out) << c.label;
    EXPECT_EQ(built(c.value), c.image) << c.label;
  }
}

// outimage cuts a string after 16 characters and adds "...", even where, as with 17, the dots are
// longer than what they replace; build_image gives it whole. The hexadecimal row passes an
// explicit length because its first byte is a NUL, at which a plain literal would end.
TEST_F(ImageTest, StringsAndTheirEscapes) {
  const std::string twenty = "abcdefghijklmnopqrst";
  std::string tabs;
  for (int i = 0; i < 16; ++i) tabs += "\\t";
  check({
      {"quote", str("a\"b"), R"("a\"b")", R"("a\"b")"},
      {"other quote", str("'"), R"("'")", R"("'")"},
      {"backslash", str("\\"), R"("\\")", R"("\\")"},
      {"named escapes", str("\b\t\n\v\f\r\x1b\x7f"), R"("\b\t\n\v\f\r\e\d")",
       R"("\b\t\n\v\f\r\e\d")"},
      {"hexadecimal", str(std::string("\0\x01\x80\xc8\xff", 5)), R"("\x00\x01\x80\xc8\xff")",
       R"("\x00\x01\x80\xc8\xff")"},
      {"empty", str(""), R"("")", R"("")"},
      {"16 characters", str(twenty.substr(0, 16)), "\"abcdefghijklmnop\"",
       "\"abcdefghijklmnop\""},
      {"17 characters", str(twenty.substr(0, 17)), "\"abcdefghijklmnop...\"",
       "\"abcdefghijklmnopq\""},
      {"20 characters", str(twenty), "\"abcdefghijklmnop...\"", "\"" + twenty + "\""},
      // The limit counts characters, not their escapes.
      {"escapes at the limit", str(std::string(16, '\t') + "x"), "\"" + tabs + "...\"",
       "\"" + tabs + "x\""},
  });
  // Four characters of the image stand for a, the quote and b, as the quote takes two, and the
  // enclosing quotes make six: the result's length must count escapes.
  EXPECT_EQ(built(str("a\"b")).size(), 6u);
}

// Members come out in character code order, not in the order given, so A (65) precedes a (97).
// Only a set equal to a keyword's is shown by name; others are quoted and, by outimage, cut after
// 16 members. The quotes are single ones, so here ' is escaped and " is not.
TEST_F(ImageTest, Csets) {
  check({
      {"quotes", cset_of("'\""), R"('"\'')", R"('"\'')"},
      {"empty", cset_of(""), "''", "''"},
      {"lcase", cset_range('a', 'z'), "&lcase", "&lcase"},
      {"ucase", cset_range('A', 'Z'), "&ucase", "&ucase"},
      {"letters", cset_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), "&letters",
       "&letters"},
      {"digits", cset_range('0', '9'), "&digits", "&digits"},
      {"ascii", cset_range(0, 127), "&ascii", "&ascii"},
      {"all", cset_range(0, 255), "&cset", "&cset"},
      {"a to y", cset_range('a', 'y'), "'abcdefghijklmnop...'", "'abcdefghijklmnopqrstuvwxy'"},
      // As many members as &lcase, but not the same ones.
      {"a to y and A", cset_of("abcdefghijklmnopqrstuvwxyA"), "'Aabcdefghijklmno...'",
       "'Aabcdefghijklmnopqrstuvwxy'"},
      {"16 members", cset_range('a', 'p'), "'abcdefghijklmnop'", "'abcdefghijklmnop'"},
      {"escaped members", cset_of("\\\t\x90"), R"('\t\\\x90')", R"('\t\\\x90')"},
  });
}

TEST_F(ImageTest, CsetNamesCountTheMembers) {
  Descriptor c = cset_range('0', '9');
  // A size of -1 marks a cset whose members have not been counted. Looking up its name counts them
  // and stores the result in the block, so this line must come before the call to cset_name.
  ASSERT_EQ(block<CsetBlock>(c.val)->size, -1);
  EXPECT_STREQ(cset_name(c.val), "&digits");
  EXPECT_EQ(block<CsetBlock>(c.val)->size, 10);
  EXPECT_EQ(cset_name(cset_of("xyz").val), nullptr);
}

// The change from digits to an estimate falls between 2^64-1, the largest value of four digits,
// and 2^64, which needs a fifth; the sign plays no part. The figure after ~ is approximate: the
// number of 40 decimal digits is shown as ~41.
TEST_F(ImageTest, Numbers) {
  check({
      {"null", NULL_DESC, "&null", "&null"},
      {"integer", make_int(-42), "-42", "-42"},
      {"smallest integer", make_int(INT32_MIN), "-2147483648", "-2147483648"},
      {"real", make_block_value(TC_REAL, alloc_real(1.0)), "1.0", "1.0"},
      {"real with exponent", make_block_value(TC_REAL, alloc_real(-1.5e-5)), "-1.5e-5",
       "-1.5e-5"},
      // Four digits estimate 19 decimal digits; five estimate 24.
      {"2^63", large("9223372036854775808"), "9223372036854775808", "9223372036854775808"},
      {"-(2^64-1)", large("-18446744073709551615"), "-18446744073709551615",
       "-18446744073709551615"},
      {"2^64", large("18446744073709551616"), "integer(~22)", "integer(~22)"},
      {"40 digits", large("1234567890123456789012345678901234567890"), "integer(~41)",
       "integer(~41)"},
  });
}

TEST_F(ImageTest, Lists) {
  Descriptor ten = list_of(ints(1, 10));
  // The first list's serial is read from its block, and the texts below count on from it. They
  // hold only while six, seven, empty and outer are made in that order with no other list between
  // them.
  const long serial = long(block<ListBlock>(ten.val)->serial);
  const std::string s = std::to_string(serial);
  check({
      {"ten", ten, "list_" + s + " = [1,2,3,...,8,9,10]", "list_" + s + "(10)"},
  });
  Descriptor six = list_of(ints(1, 6));
  Descriptor seven = list_of(ints(1, 7));
  Descriptor empty = list_of({});
  // Six elements are the most that are shown in full. From seven on, the first three and the last
  // three are shown, so in the next check only the element 4 is left out.
  EXPECT_EQ(written(six), "list_" + std::to_string(serial + 1) + " = [1,2,3,4,5,6]");
  EXPECT_EQ(written(seven), "list_" + std::to_string(serial + 2) + " = [1,2,3,...,5,6,7]");
  EXPECT_EQ(written(empty), "list_" + std::to_string(serial + 3) + " = []");

  // One level deep: inner lists show only their size, unless empty.
  Descriptor outer = list_of({six, empty, str("x")});
  EXPECT_EQ(written(outer), "list_" + std::to_string(serial + 4) + " = [list_" +
                                std::to_string(serial + 1) + "(6),list_" +
                                std::to_string(serial + 3) + " = [],\"x\"]");
  EXPECT_EQ(written(six, 1), "list_" + std::to_string(serial + 1) + "(6)");
}

TEST_F(ImageTest, ListElementsAcrossBlocksInRingOrder) {
  // Two element blocks, the first used as a ring that wraps: 1 2 | 3 4 5.
  addr_t l = alloc_list(5);
  // Three slots, of which two are in use starting at slot 2. Element 1 is therefore in slot 2, and
  // element 2 wraps round to slot 0. Slot 1 holds 99, which would appear in the image if the walk
  // went by slot order or ignored the count in use.
  addr_t a = alloc_list_block(3, 2, 2);
  addr_t b = alloc_list_block(4, 0, 3);
  ListElemBlock* ea = block<ListElemBlock>(a);
  ea->slots[2] = make_int(1);
  ea->slots[0] = make_int(2);
  ea->slots[1] = make_int(99);  // not in use
  for (int i = 0; i < 3; ++i) block<ListElemBlock>(b)->slots[i] = make_int(3 + i);
  ea->next_block = b;
  block<ListElemBlock>(b)->prev_block = a;
  block<ListBlock>(l)->first_block = a;
  block<ListBlock>(l)->last_block = b;
  EXPECT_EQ(written(make_block_value(TC_LIST, l)),
            "list_" + std::to_string(block<ListBlock>(l)->serial) + " = [1,2,3,4,5]");
}

TEST_F(ImageTest, ListsPassOverEmptiedBlocks) {
  // Removals at both ends and concatenations leave empty element blocks
  // in the chain: _ | 1..7 | _ .
  addr_t l = alloc_list(7);
  // The empty blocks stand at both ends, and the last one has a first slot of 5 although nothing
  // in it is in use. With seven elements the shortened form is needed, so 1 to 3 and 5 to 7 must
  // be found in the middle block in spite of them.
  addr_t front = alloc_list_block(8, 0, 0);
  addr_t middle = alloc_list_block(7, 0, 7);
  addr_t back = alloc_list_block(8, 5, 0);
  for (int i = 0; i < 7; ++i) block<ListElemBlock>(middle)->slots[i] = make_int(1 + i);
  block<ListElemBlock>(front)->next_block = middle;
  block<ListElemBlock>(middle)->prev_block = front;
  block<ListElemBlock>(middle)->next_block = back;
  block<ListElemBlock>(back)->prev_block = middle;
  block<ListBlock>(l)->first_block = front;
  block<ListBlock>(l)->last_block = back;
  EXPECT_EQ(written(make_block_value(TC_LIST, l)),
            "list_" + std::to_string(block<ListBlock>(l)->serial) + " = [1,2,3,...,5,6,7]");
}

TEST_F(ImageTest, Records) {
  addr_t point = proc_block("point", DYN_RECORD, 2);
  Descriptor p = record_of(point, {make_int(1), str("a")});
  // The list is the first one made in this test, and the expected text list_1(2) depends on that.
  // A record within a record is shown only by its name, serial and field count.
  Descriptor q = record_of(point, {p, list_of(ints(1, 2))});
  // The two writers treat this name differently: outimage escapes the tab as a backslash and t,
  // while build_image copies the tab itself.
  addr_t odd = proc_block("odd\tname", DYN_RECORD, 0);
  Descriptor none = record_of(odd, {});
  check({
      {"point", p, "record point_1(1,\"a\")", "record point_1(2)"},
      {"nested", q, "record point_2(record point_1(2),list_1(2))", "record point_2(2)"},
      {"no fields", none, "record odd\\tname_1()", "record odd\tname_1(0)"},
  });
  EXPECT_EQ(written(p, 1), "record point_1(2)");
}

TEST_F(ImageTest, ProceduresFilesAndOtherStructures) {
  addr_t closed = alloc_file(0, 0, str("out\t1.txt"));
  addr_t set = alloc_set_or_table(TC_SET);
  // The count is set without adding any members, as the image of a set shows only its size.
  block<SetBlock>(set)->size = 3;
  addr_t table = alloc_set_or_table(TC_TABLE);
  // The block is filled in by hand, with no co-expression behind it. Its image takes both numbers
  // from these fields: serial 4 and 7 results give co-expression_4(7).
  addr_t co = static_alloc(sizeof(CoexprBlock));
  block<CoexprBlock>(co)->kind = TC_COEXPR;
  block<CoexprBlock>(co)->serial = 4;
  block<CoexprBlock>(co)->result_count = 7;
  addr_t ext = alloc_segment(3);  // any block of 20 bytes
  // Only the kind is changed. The block keeps the size it was allocated with, and that is the
  // number shown as external(20).
  block<ExternalBlock>(ext)->kind = TC_EXTERNAL;
  check({
      {"procedure", make_block_value(TC_PROC, proc_block("main", 2)), "procedure main",
       "procedure main"},
      {"function", make_block_value(TC_PROC, proc_block("image", DYN_BUILTIN)), "function image",
       "function image"},
      {"constructor", make_block_value(TC_PROC, proc_block("p\"t", DYN_RECORD)),
       "record constructor p\"t", "record constructor p\"t"},
      {"input", make_block_value(TC_FILE, input_file), "&input", "&input"},
      {"output", make_block_value(TC_FILE, output_file), "&output", "&output"},
      {"errout", make_block_value(TC_FILE, errout_file), "&errout", "&errout"},
      {"file", make_block_value(TC_FILE, closed), "file(out\\t1.txt)", "file(out\\t1.txt)"},
      {"set", make_block_value(TC_SET, set), "set_1(3)", "set_1(3)"},
      {"table", make_block_value(TC_TABLE, table), "table_1(0)", "table_1(0)"},
      {"co-expression", make_block_value(TC_COEXPR, co), "co-expression_4(7)",
       "co-expression_4(7)"},
      {"external", make_block_value(TC_EXTERNAL, ext), "external(20)", "external(20)"},
  });
}

TEST_F(ImageTest, VariablesInOutimage) {
  addr_t cell = static_alloc(sizeof(Descriptor));
  desc_at(cell) = make_int(5);
  desc_at(kw_subject) = str("hello");
  desc_at(kw_pos) = make_int(3);
  // Trapped variables carry their kind in the tag, and their value is read from the keyword's own
  // descriptor, which was set above.
  const Descriptor subject_var{TAG_TRAPPED + TC_KEYWORD_SUBJECT, kw_subject};
  const Descriptor string_var = make_var(static_alloc(sizeof(Descriptor)));
  desc_at(string_var.val) = str("world");

  // Positions count from 1, so position 2 and length 3 of "hello" give "ell". Note that
  // alloc_substring_tv takes the length before the position. A substring that reaches past its
  // string, as 4+:3 of "world" does, is shown without a value.
  auto substring = [](const Descriptor& var, uint32_t pos, uint32_t len) {
    return Descriptor{TAG_SUBSTRING_TV, alloc_substring_tv(len, pos, var)};
  };
  // Each substring drops the first character of the one it is taken from.
  auto deep_substring = [](auto substring, const Descriptor& var, uint32_t levels) {
    // Level k starts at the second character of a parent of 199-k characters and takes the 198-k
    // that remain, so it always ends with the string. After 100 levels the length is 99 and the
    // start is letter 100 counted from 0; 100 % 26 is 22, which is w. Its parent starts one
    // earlier, at v.
    Descriptor v = var;
    for (uint32_t k = 0; k < levels; ++k) v = substring(v, 2, 198 - k);
    return v;
  };
  std::string letters;
  for (int i = 0; i < 199; ++i) letters += char('a' + i % 26);
  const Descriptor long_var = make_var(static_alloc(sizeof(Descriptor)));
  desc_at(long_var.val) = str(letters);
  addr_t table = alloc_set_or_table(TC_TABLE);
  const long t = long(block<TableBlock>(table)->serial);
  Descriptor pending{TAG_TABLE_ELEM_TV, alloc_table_elem_tv(table, str("k"), 0)};
  Descriptor assigned{TAG_TABLE_ELEM_TV, alloc_table_elem_tv(table, str("j"), 0)};
  // The descriptor still has the trapped variable's tag, so it is the block's kind that makes
  // outimage show the value 8 instead of the table and key, as it does for `pending`.
  block<TableElemBlock>(assigned.val)->kind = TC_TABLE_ELEM;  // as assignment leaves it
  block<TableElemBlock>(assigned.val)->value = make_int(8);

  struct Case {
    const char* label;
    Descriptor var;
    std::string expected;
  } cases[] = {
      {"ordinary", make_var(cell), "(variable = 5)"},
      {"&pos", {TAG_TRAPPED + TC_KEYWORD_POS, kw_pos}, "&pos = 3"},
      {"&random", {TAG_TRAPPED + TC_KEYWORD_INT, kw_random}, "&random = 0"},
      {"&trace", {TAG_TRAPPED + TC_KEYWORD_INT, kw_trace}, "&trace = 0"},
      {"&subject", subject_var, "&subject = \"hello\""},
      {"&progname", {TAG_TRAPPED + TC_KEYWORD_STRING, kw_progname}, "\"\""},
      {"substring of &subject", substring(subject_var, 2, 3), "&subject[2+:3] = \"ell\""},
      {"one character", substring(string_var, 5, 1), "\"world\"[5] = \"d\""},
      {"beyond the string", substring(string_var, 4, 3), "\"world\"[4+:3]"},
      {"substring of a substring", substring(substring(string_var, 2, 3), 2, 2),
       "\"orl\"[2+:2] = \"rl\""},
      // Far more links than an image follows of variables that are not
      // substrings: the chain is looked through to the string at its bottom.
      {"substrings 100 deep", deep_substring(substring, long_var, 100),
       "\"vwxyzabcdefghijk...\"[2+:99] = \"wxyzabcdefghijkl...\""},
      {"table element to be", pending, "table_" + std::to_string(t) + "(0)[\"k\"]"},
      {"table element made", assigned, "8"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.var), c.expected) << c.label;
}

TEST_F(ImageTest, InternalValues) {
  addr_t elem = alloc_list_block(1, 0, 0);
  const Descriptor refresh{TAG_REFRESH, alloc_refresh(0, 1, 0)};
  EXPECT_EQ(written(make_block_value(TC_LIST_ELEM, elem)), "list element");
  EXPECT_EQ(written(refresh), "refresh block");
  EXPECT_EQ(written(EMPTY_ROOT_DESC), "illegal object");

  // image has no text for them: pending error 123 with the value.
  for (const Descriptor& d : {refresh, make_var(elem)}) {
    // Cleared on each turn, so that the 123 checked below must come from this call and not from
    // the turn before.
    error_state.pending_number = 0;
    Descriptor r;
    EXPECT_FALSE(build_image(d, &r));
    EXPECT_EQ(error_state.pending_number, 123);
    EXPECT_TRUE(error_state.pending_has_value);
    EXPECT_TRUE(same_desc(error_state.pending_value, d));
  }
  // The block itself is a sound list element; only the type code in the descriptor is unknown.
  // That ends the process, so the call is made in a child process, as EXPECT_EXIT does.
  EXPECT_EXIT(written({TAG_BLOCK + 40, elem}), ::testing::ExitedWithCode(1),
              "outimage: unknown type");
}

// Values a damaged program can leave: a block that is not of the kind its
// descriptor says, not word-aligned, not inside a region up to its free
// pointer or static data, or whose header disagrees with its size. outimage
// shows such a value by a fixed text; image has none for it (error 123).
// A list header that is sound keeps its image by image.
TEST_F(ImageTest, DamagedBlocks) {
  const std::string damaged = "illegal object";
  addr_t point = proc_block("point", DYN_RECORD, 1);
  Descriptor two = list_of(ints(1, 2));
  // Changes the count in the list header while the element block goes on holding two elements, so
  // that header and elements can be made to disagree.
  auto list_copy = [&](uint32_t size) {
    Descriptor l = list_of(ints(1, 2));
    block<ListBlock>(l.val)->size = size;
    return l;
  };
  // The text image should give: it relies on the header alone, so it repeats even a count that the
  // elements do not bear out.
  auto serial_size = [](const Descriptor& l) {
    return "list_" + std::to_string(block<ListBlock>(l.val)->serial) + "(" +
           std::to_string(block<ListBlock>(l.val)->size) + ")";
  };

  Descriptor misaligned_elements = list_copy(2);
  // Two bytes on is half a word, so the address no longer falls on a word boundary. The list
  // header is otherwise intact.
  block<ListBlock>(misaligned_elements.val)->first_block += 2;
  Descriptor looping = list_copy(5);
  addr_t loop = alloc_list_block(4, 0, 0);
  // The block is its own neighbour in both directions and has no elements in use. A walk looking
  // for the five that the header claims would never find one and never reach an end, so it has to
  // be bounded.
  block<ListElemBlock>(loop)->next_block = block<ListElemBlock>(loop)->prev_block = loop;
  block<ListBlock>(looping.val)->first_block = block<ListBlock>(looping.val)->last_block = loop;
  Descriptor overcounted = list_copy(3);
  Descriptor overused = list_copy(2);
  // The header's count of 2 is right, but the block claims three slots in use when it has two;
  // following it would read beyond the slots.
  block<ListElemBlock>(block<ListBlock>(overused.val)->first_block)->used_count = 3;

  Descriptor constructed_by_list = record_of(point, {make_int(1)});
  // The constructor's address leads to a perfectly sound block, but one of the wrong kind, so
  // checking the address alone would not be enough.
  block<RecordBlock>(constructed_by_list.val)->constructor = two.val;
  Descriptor oversized = record_of(point, {make_int(1)});
  block<RecordBlock>(oversized.val)->block_size = 0x00FFFFF0;
  Descriptor long_name = make_block_value(TC_PROC, proc_block("p", 2));
  // Only eight bytes lie behind this name. The length itself must rule it out, before any of the
  // text is read.
  block<ProcBlock>(long_name.val)->name = make_string(MAX_REGION_SIZE + 1, static_alloc(8));
  Descriptor long_file =
      make_block_value(TC_FILE, alloc_file(0, 0, make_string(MAX_REGION_SIZE + 1, static_alloc(8))));
  Descriptor reversed = large("18446744073709551616");
  // 2^64 takes several digits, so the two indexes differ and swapping them leaves the most
  // significant after the least. With a single digit the swap would change nothing.
  std::swap(block<LargeIntBlock>(reversed.val)->msd_index, block<LargeIntBlock>(reversed.val)->lsd_index);
  // The kind is right and the address usable; only the place is wrong, since it is neither in a
  // region nor in static data. The block must stay allocated until check has looked at it, and is
  // then freed by hand.
  addr_t in_heap = heap_alloc(sizeof(CsetBlock));
  block<CsetBlock>(in_heap)->kind = TC_CSET;

  check({
      {"record naming a procedure block", {TAG_RECORD, point}, damaged, "failed"},
      {"record whose constructor is a list", constructed_by_list, damaged, "failed"},
      {"record running past its region", oversized, damaged, "failed"},
      {"list at a misaligned address", {TAG_LIST, two.val + 2}, damaged, "failed"},
      {"list at null", {TAG_LIST, 0}, damaged, "failed"},
      {"procedure name longer than a region", long_name, damaged, "failed"},
      {"file name longer than a region", long_file, damaged, "failed"},
      {"large integer with its digits reversed", reversed, damaged, "failed"},
      {"cset in the machine heap", make_block_value(TC_CSET, in_heap), damaged, "failed"},
      {"misaligned element block", misaligned_elements, damaged, serial_size(misaligned_elements)},
      {"element blocks in a loop", looping, damaged, serial_size(looping)},
      {"more elements counted than held", overcounted, damaged, serial_size(overcounted)},
      {"element block using more slots than it has", overused, damaged, serial_size(overused)},
  });
  heap_free(in_heap);
}

// Variables a damaged program can leave: one that names itself, a cycle,
// words that are not a descriptor's place, trapped variables whose blocks
// are of another kind. An image follows a bounded number of variable links.
TEST_F(ImageTest, DamagedVariables) {
  std::string nested = "...";
  // Sixteen links are followed and the next is shown as "...", so the expected text is wrapped
  // sixteen times from the inside out.
  for (int i = 0; i < 16; ++i) nested = "(variable = " + nested + ")";
  addr_t self = static_alloc(sizeof(Descriptor));
  desc_at(self) = make_var(self);
  addr_t one = static_alloc(sizeof(Descriptor)), other = static_alloc(sizeof(Descriptor));
  desc_at(one) = make_var(other);
  desc_at(other) = make_var(one);
  // The block has to exist before its address can be put into it, so it is made with a null
  // variable and pointed at itself on the next line.
  addr_t tv = alloc_substring_tv(3, 2, NULL_DESC);
  block<SubstringTvBlock>(tv)->variable = {TAG_SUBSTRING_TV, tv};
  std::string own_substring = "...";
  // The variable is shown before its subscript, so here the dots come first and sixteen subscripts
  // follow. None has a value after it, as there is no string at the bottom.
  for (int i = 0; i < 16; ++i) own_substring += "[2+:3]";
  Descriptor list = list_of(ints(1, 2));
  // This block is a proper table element variable; what is wrong is the table it names, which is a
  // list.
  addr_t tv_of_list = alloc_table_elem_tv(list.val, str("k"), 0);

  struct Case {
    const char* label;
    Descriptor var;
    std::string expected;
  } cases[] = {
      {"variable naming itself", make_var(self), nested},
      {"two variables naming each other", make_var(one), nested},
      {"misaligned variable", make_var(one + 2), "illegal object"},
      {"misaligned keyword variable", {TAG_TRAPPED + TC_KEYWORD_POS, kw_pos + 2}, "illegal object"},
      {"substring of itself", {TAG_SUBSTRING_TV, tv}, own_substring},
      {"substring whose block is a list", {TAG_SUBSTRING_TV, list.val}, "illegal object"},
      {"table element of a list", {TAG_TABLE_ELEM_TV, tv_of_list}, "illegal object"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.var), c.expected) << c.label;
}

// An image within a bound is cut where it passes it and ends with "...";
// nothing is written after that.
TEST_F(ImageTest, BoundedOutput) {
  Descriptor l = list_of({str("abcdefghij"), str("klmnopqrst")});
  const std::string whole = "list_" + std::to_string(block<ListBlock>(l.val)->serial) +
                            " = [\"abcdefghij\",\"klmnopqrst\"]";
  // A bound equal to the image's length is not passed, so no dots are added.
  EXPECT_EQ(written_within(l, whole.size()), whole);
  EXPECT_EQ(written_within(l, 20), whole.substr(0, 20) + "...");
  EXPECT_EQ(written_within(l, 0), "...");

  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  BoundedOutput out(f, 300);
  const std::string wide(200, 'x');
  // The text has 200 + 1 + 200 = 401 bytes, so the bound of 300 falls within a single printf call:
  // the first run, the colon and 99 characters of the second run remain.
  out.printf("%s:%s", wide.c_str(), wide.c_str());  // longer than printf's own buffer
  EXPECT_TRUE(out.spent());
  out.put("more");
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len), (wide + ":" + wide).substr(0, 300) + "...");
  std::free(buf);
}

// The calls that the traceback and display walk: frames linked down the
// running co-expression's stack. A link that is not word-aligned, does not
// descend, leaves the stack or leaves no room above the stack's start for
// the arguments below its frame ends in a system error.
TEST_F(ImageTest, FrameLinks) {
  // Arguments lie directly below their frame, with the procedure's own descriptor first, so they
  // start (arg_count + 1) descriptors below it. main has none and needs one descriptor, which puts
  // its frame at start + sizeof(Descriptor); p has one and needs two.
  make_main_stack_for_tests(4000);
  const addr_t start = main_stack_base + COEXPR_STACK_START;
  // main() at the stack's start, then p(x) called from it.
  const addr_t main_frame = start + sizeof(Descriptor);
  const addr_t p_args = main_frame + sizeof(ProcFrame);
  const addr_t p_frame = p_args + 2 * sizeof(Descriptor);
  // Builds both frames afresh, with p linked to main and main's zero link ending the chain. The
  // damage below is done in the test's own process, so this must run again before each case to
  // undo the last one.
  auto lay_out = [&] {
    *block<ProcFrame>(main_frame) = ProcFrame{};
    *block<ProcFrame>(p_frame) = ProcFrame{};
    block<ProcFrame>(p_frame)->arg_count = 1;
    block<ProcFrame>(p_frame)->saved_proc_frame = main_frame;
    proc_frame = p_frame;
  };
  lay_out();
  // The calls come newest first, beginning with the frame in proc_frame.
  const std::vector<ActiveCall> calls = active_calls("damaged frame link");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].frame, p_frame);
  EXPECT_EQ(calls[0].args, p_args);
  EXPECT_EQ(calls[1].frame, main_frame);
  EXPECT_EQ(calls[1].args, start);

  // Each entry breaks one rule of the chain. In the last, one argument would make main's arguments
  // start two descriptors below its frame, which is one descriptor below the stack's start.
  struct Case {
    const char* label;
    std::function<void()> damage;
  } cases[] = {
      {"misaligned link", [&] { block<ProcFrame>(p_frame)->saved_proc_frame = main_frame + 2; }},
      {"link to its own frame", [&] { block<ProcFrame>(p_frame)->saved_proc_frame = p_frame; }},
      {"link to a newer frame", [&] { block<ProcFrame>(main_frame)->saved_proc_frame = p_frame; }},
      {"frame past the stack's end", [&] { proc_frame = main_stack_limit - 16; }},
      {"frame below the stack's start", [&] { block<ProcFrame>(p_frame)->saved_proc_frame = start - 32; }},
      {"arguments below the stack's start", [&] { block<ProcFrame>(main_frame)->arg_count = 1; }},
  };
  for (const Case& c : cases) {
    lay_out();
    c.damage();
    EXPECT_EXIT(active_calls("damaged frame link"), ::testing::ExitedWithCode(1), "damaged frame link")
        << c.label;
  }

  // display reads the procedure block of each call it lists.
  lay_out();
  desc_at(p_args) = make_int(3);  // p's procedure descriptor
  // Matches the two frames laid out, so that display gets as far as p's call. It is set back below
  // because the exit takes place in the child process and leaves this one's value as it was.
  call_depth = 2;
  Descriptor args[3] = {NULL_DESC, NULL_DESC, NULL_DESC};
  EXPECT_EXIT(fn_display(2, args), ::testing::ExitedWithCode(1),
              "display: damaged procedure frame on the stack");
  call_depth = 0;
}

// Slot 0 receives the result and the arguments start at slot 1. In the second call the pending
// error that build_image leaves becomes a run-time error ending the process, with the offending
// value shown by outimage's text for it.
TEST_F(ImageTest, ImageFunction) {
  Descriptor args[2] = {NULL_DESC, cset_of("ba")};
  EXPECT_EQ(fn_image(1, args), STATUS_SUCCEED);
  EXPECT_EQ(text(args[0]), "'ab'");

  Descriptor bad[2] = {NULL_DESC, {TAG_REFRESH, alloc_refresh(0, 1, 0)}};
  EXPECT_EXIT(fn_image(1, bad), ::testing::ExitedWithCode(1),
              "Run-time error 123 in startup code\ninvalid type\noffending value: refresh block");
}

}  // namespace
}  // namespace tarn
