// The assembler and disassembler of tarnc: the icode layout they write,
// the round trip assembly -> icode -> listing -> icode, the diagnostics of
// malformed assembly, and malformed icode given to the disassembler.
#include "assembler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "icode.h"
#include "process.h"

using namespace tarn_test;

namespace {

const std::string kFixtures = std::string(TARN_TEST_DIR) + "/assembler/";

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the tarnc binary with its path put in front of args. With cwd set, tests can give bare file
// names, so the expected messages read bad.tas:2 and not the path of a temporary directory that
// changes from run to run.
ProcessResult tarnc(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {TARNC_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = cwd;
  return run_process(argv, options);
}

// Little-endian reads from an icode file; code offsets count from the end
// of the 108-byte header.
struct Icode {
  // The whole file, header included. Reads and writes go through at(), so an offset past the end
  // throws and fails the test instead of touching stray memory.
  std::string bytes;
  // Takes the highest byte first and shifts it up: bytes 34 12 00 00 give 0x1234. The cast to
  // uint8_t keeps a byte of 0x80 or more from being sign-extended over the others.
  uint32_t file_word(size_t at) const {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | uint8_t(bytes.at(at + i));
    return w;
  }
  // Field n is the word at byte 4 * n. Eleven fields fill bytes 0 to 43 and the 64-byte version
  // tag the rest, which makes the 108 bytes that word() and half() skip.
  uint32_t header(int field) const { return file_word(4 * size_t(field)); }
  uint32_t word(uint32_t code_offset) const { return file_word(108 + size_t(code_offset)); }
  uint16_t half(uint32_t code_offset) const {
    return uint16_t(uint8_t(bytes.at(108 + code_offset)) | uint8_t(bytes.at(109 + code_offset)) << 8);
  }
  // Counts from the start of the file, unlike word() and half(): a header field is at 4 * field,
  // and a caller aiming at the code area adds 108 itself.
  void set_word(uint32_t file_offset, uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes.at(file_offset + i) = char(w >> (8 * i));
  }
};

// Assembles in a new temporary directory, so fixtures cannot meet each other's output. A failure
// is recorded without stopping, because ASSERT macros need a function that returns void; the
// caller may then get an empty Icode, as read_file gives an empty string for a file it cannot
// open.
Icode assemble_fixture(const std::string& name) {
  std::string dir = make_temp_dir("tarnc-fixture");
  std::string out = dir + "/" + name + ".tnx";
  ProcessResult r = tarnc({"-o", out, kFixtures + name + ".tas"});
  EXPECT_EQ(r.status, 0) << r.err;
  return {read_file(out)};
}

using namespace tarn::header_field;

TEST(AssemblerLayout, WordsOfASmallProgramLieWhereTheFormatPutsThem) {
  Icode f = assemble_fixture("layout");
  ASSERT_GE(f.bytes.size(), 108u);
  // The code area: main's constants (a real at 0, a cset at 12), its
  // block at 52 with three names, its code from 112 to 146, padding, the
  // two record blocks, then the tables from 244 on.
  struct Row {
    const char* what;
    uint32_t at;  // code offset
    uint32_t expected;
  };
  // 1.5 is 0x3FF8000000000000 as a double, so the low word is 0 and the high word 0x3FF80000.
  const uint64_t half_bits = std::bit_cast<uint64_t>(1.5);
  // The offsets follow from the sizes. The real takes 12 bytes; the cset at 12 has two words and
  // 32 bytes of bits, ending at 52, and 'a' (97) and 'b' (98) are bits 1 and 2 of its fourth word,
  // 0x6. Main's block of 60 bytes ends at 112, its entry. A constant operand is relative to its
  // own end: real_ref at 112 has its operand at 114 to 117, so the real at 0 is 0 - 118. A field
  // row has 16 bits per record type, 0xFFFF for none.
  const Row rows[] = {
      {"real block kind", 0, 3},
      {"real value, low word", 4, uint32_t(half_bits)},
      {"real value, high word", 8, uint32_t(half_bits >> 32)},
      {"cset block kind", 12, 4},
      {"cset member count", 16, 2},
      {"cset bits 96..127 ('a', 'b')", 20 + 12, 0x0006},
      {"main: kind", 52, 6},
      {"main: block size 36 + 8 * 3", 56, 60},
      {"main: entry", 60, 112},
      {"main: parameter count, negative for rest[]", 64, uint32_t(-1)},
      {"main: local count", 68, 1},
      {"main: static count", 72, 1},
      {"main: first static", 76, 0},
      {"main: name length", 80, 4},
      {"main: name offset", 84, 0},
      {"main: names[0] args", 88, 4},
      {"main: names[0] offset", 92, 4},
      {"main: names[1] a", 100, 8},
      {"main: names[2] s", 108, 9},
      {"real_ref operand, relative to its end", 114, uint32_t(0 - 118)},
      {"cset_ref operand", 120, uint32_t(12 - 124)},
      {"string_ref \"main\" length", 126, 4},
      {"string_ref \"main\" shares main's name", 130, 0},
      {"string_ref \"xy\" offset", 140, 10},
      {"point: kind", 148, 6},
      {"point: block size 36 + 8 * 2", 152, 52},
      {"point: field count", 160, 2},
      {"point: local count marks a record", 164, uint32_t(-2)},
      {"point: record number", 168, 1},
      {"point: initial serial", 172, 1},
      {"point: name offset", 180, 12},
      {"size: record number", 220, 2},
      {"size: name offset", 232, 19},
      {"size: field y shares point's y", 240, 18},
      {"record count", 244, 2},
      {"field x: in point at 0, none in size", 248, 0xFFFF0000},
      {"field y: in point at 1, in size at 0", 252, 0x00000001},
      {"field name y offset", 268, 18},
      {"global main: procedure tag", 272, 0xB0000006},
      {"global main: its block", 276, 52},
      {"global point: its block", 284, 148},
      {"global write: built-in", 300, 0xFFFFFFFF},
      {"global g: null", 304, 0xA0000000},
      {"global name of write", 340, 23},
      {"global name of g", 348, 28},
      {"static s: null", 352, 0xA0000000},
      {"file table: code offset", 360, 0},
      {"file table: name offset", 364, 29},
      {"line table: code offset", 368, 112},
  };
  for (const Row& r : rows) EXPECT_EQ(f.word(r.at), r.expected) << r.what;
  EXPECT_EQ(f.half(146), 0) << "padding after the code";
  EXPECT_EQ(f.half(372), 7) << "line number";
  EXPECT_EQ(f.half(124), 77) << "string_ref opcode";
  EXPECT_EQ(f.half(144), 68) << "proc_fail opcode";

  // Header: the tables in layout order, the identifier area last.
  const uint32_t expected[] = {413, 0, 244, 248, 256, 272, 312, 352, 374, 360, 368};
  // A table starts where the one before it ends: 5 globals of 8 bytes lead from 272 to 312, their
  // names to 352, one static to 360, one file entry to 368, 6 bytes of line data to 374 and 39
  // bytes of identifiers to 413. The header lists the identifiers ahead of the file and line
  // tables, which lie before them.
  for (int h = 0; h < 11; ++h) EXPECT_EQ(f.header(h), expected[h]) << "header field " << h;
  EXPECT_EQ(f.bytes.size(), 108u + f.header(CODE_SIZE));
  EXPECT_EQ(f.bytes.substr(44, 64), std::string("I8.8.000/16") + std::string(64 - 11, '\0'));
  // Names run together without separators and are found by offset and length: "xy" is at 10, while
  // field y is at 18, after "point" and x. Only the file name has a NUL after it, which is why the
  // length 39 is passed: built from the literal alone, the string would stop before it.
  EXPECT_EQ(f.bytes.substr(108 + 374), std::string("mainargsasxypointxysizewriteglayout.tn\0", 39));
}

// The fixture's disassembly must read back as the same bytes, show its
// operands symbolically and be a fixed point of the round trip.
TEST(AssemblerRoundTrip, EveryKindOfEntrySurvivesDisassemblyAndReassembly) {
  std::string dir = make_temp_dir("tarnc-roundtrip");
  ProcessResult r = tarnc({"-o", dir + "/a.tnx", kFixtures + "roundtrip.tas"});
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult listing = tarnc({"-d", "a.tnx"}, dir);
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.err, "");
  write_file(dir + "/a.tas", listing.out);
  r = tarnc({"-o", dir + "/b.tnx", dir + "/a.tas"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/a.tnx"), read_file(dir + "/b.tnx"));
  // The listing's first line names its file, so the reassembled bytes must bear the old name for
  // the two texts to compare equal. From here on a.tnx is the reassembled file, and it is the one
  // the interpreter gets below.
  std::rename((dir + "/b.tnx").c_str(), (dir + "/a.tnx").c_str());
  EXPECT_EQ(tarnc({"-d", "a.tnx"}, dir).out, listing.out);

  // A trailing space in a pattern ends the operand, so "op 30 " cannot be met by a longer number.
  // The patterns are searched for independently, so their order in the listing is not tested.
  const char* shown[] = {
      ".trace 3",
      ".global main proc",
      ".global answer 0xa0000001 42",
      ".builtin nosuchbuiltin",
      ".record pair y first ",
      ".global alias proc helper",
      ".proc helper a b rest[] ",
      "  .local i \"odd name\"\n",
      "  .static calls seen\n",
      "  .real r0 0.5 ",
      "  .cset c116 '\\x00\\'\\xff' ",
      "  arg_var rest ",
      "  local_var \"odd name\" ",
      "  static_ref seen ",
      "  global_ref answer ",
      "  field_ref y ",
      "  keyword_value &subject ",
      "  keyword_value 5 ",
      "  int_const -7 ",
      "  string_ref \"hello, \\\"world\\\"\\n\\x01\\x01\\x7f\" ",
      "  string_ref \"main\" ",
      "  string_ref 3 0 ",
      "  real_ref r52 ",
      "  frame_ref L522 ",
      "  jump_ref @100 ",
      "  .opcode 98 ",
      "  .opcode 200 ",
      "  op 30 ",
      ".file \"second.tn\"\n  .line 4\n",
      "L522:\n.end\n.line 9\n.proc main args ",
      ".record empty ",
  };
  for (const char* s : shown) EXPECT_NE(listing.out.find(s), std::string::npos) << s;
  EXPECT_TRUE(listing.out.ends_with(".line 20\n"));

  // The tables bind, but the wild operands (jump_ref @100, real_ref @-4,
  // cset_addr 12, string_addr 3 99, a label after the last instruction) are
  // refused by the loader's check of the instructions, and nothing else.
  ProcessResult run = run_process({TARN_BINARY, dir + "/a.tnx"}, {});
  EXPECT_EQ(run.err, "error in startup code\n" + dir + "/a.tnx: bad icode file\n");
  EXPECT_EQ(run.status, 1);
}

// Random programs: instructions of every operand kind, labels, constants,
// shared strings, padding and source marks in every position.
std::string random_program(std::mt19937& rng) {
  // A number from 0 to n - 1. It draws on the caller's generator, so successive calls of
  // random_program give different programs.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // "main" and, with more than one procedure, "p0" equal procedure names, so they can share their
  // bytes in the identifier area. The first text is empty and the last holds a NUL byte.
  const char* texts[] = {"\"\"", "\"a\"", "\"main\"", "\"x y\"", "\"p0\"", "\"\\x00\\n\""};
  const char* plain[] = {"null_const", "discard", "dup_top", "proc_fail", "frame_close", "fail_now",
                         "op 30",      "op 1",    "op 44",   "no_op",     "limit_start", "frame_nolabel"};
  // Opcodes without operand words: their bytes decode the same way again.
  const int raw[] = {0, 79, 80, 87, 98, 99, 108, 109, 4000, 65535};
  const char* code_ops[] = {"jump_ref", "frame_ref", "first_time", "make_coexpr", "reset_fail_target"};
  std::string s;
  if (pick(2)) s += ".file \"f" + std::to_string(pick(3)) + ".tn\"\n";
  s += ".global main proc\n.builtin write\n";
  const int procs = 1 + pick(3);
  for (int p = 0; p < procs; ++p) {
    if (pick(2)) s += ".line " + std::to_string(pick(100)) + "\n";
    // The last procedure is always main, so the .global main proc above finds its block; with
    // three they are p0, p1 and main. The optional [] makes b the parameter that takes the surplus
    // arguments.
    s += ".proc " + std::string(p == procs - 1 ? "main" : "p" + std::to_string(p)) + " a b" +
         (pick(2) ? "[]" : "") + "\n  .local x y\n  .static s" + std::to_string(p) + "\n";
    const int labels = 1 + pick(4);
    const int length = pick(25);
    for (int i = 0; i < length; ++i) {
      // Nothing refers to these labels; the index i keeps them unique, as in L2x7, since a
      // duplicate would be an error.
      if (pick(6) == 0) s += "L" + std::to_string(pick(labels)) + "x" + std::to_string(i) + ":\n";
      if (pick(5) == 0) s += ".line " + std::to_string(pick(100)) + "\n";
      if (pick(12) == 0) s += ".file \"f" + std::to_string(pick(3)) + ".tn\"\n";
      switch (pick(10)) {
        case 0:
          s += std::string(plain[pick(12)]) + "\n";
          break;
        case 1:
          s += std::string(code_ops[pick(5)]) + " T" + std::to_string(pick(labels)) + "\n";
          break;
        case 2:
          s += "string_ref " + std::string(texts[pick(6)]) + "\n";
          break;
        case 3:
          s += pick(2) ? "real_ref " + std::to_string(pick(4)) + ".25\n"
                       : "cset_ref 'c" + std::to_string(pick(4)) + "'\n";
          break;
        case 4:
          s += "int_const " + std::to_string(int(rng())) + "\n";
          break;
        case 5:
          s += std::string(pick(2) ? "local_var y" : "arg_var b") + "\n";
          break;
        case 6:
          s += "global_ref " + std::string(pick(2) ? "write" : "main") + "\n";
          break;
        case 7:
          // Statics belong to their procedure, so the name carries its number p.
          s += "static_ref s" + std::to_string(p) + "\n";
          break;
        case 8:
          s += ".opcode " + std::to_string(raw[pick(10)]) + "\n";
          break;
        default:
          s += "keyword_value &pos\n";
          break;
      }
    }
    // Defines each T label that the body can have picked, so its branches resolve, always
    // forwards. A label without a proc_fail after it falls on the same offset as the next one, or
    // on the end of the code.
    for (int l = 0; l < labels; ++l) {
      s += "T" + std::to_string(l) + ":\n";
      if (pick(2)) s += "proc_fail\n";
    }
    if (pick(3) == 0) s += ".line 1\n";
    s += ".end\n";
  }
  if (pick(2)) s += ".record r" + std::string(pick(2) ? " f g" : "") + "\n";
  if (pick(3) == 0) s += ".line 500\n";
  return s;
}

TEST(AssemblerRoundTrip, RandomProgramsReassembleToTheSameBytes) {
  // Fixed seed: a failure comes back at the next run, and its message prints the program's text.
  std::mt19937 rng(12345);
  for (int n = 0; n < 300; ++n) {
    std::string text = random_program(rng);
    // Assembled in this process, without files or a child, which keeps 300 programs cheap. An
    // error here means that the generator wrote something invalid or the assembler refused
    // something valid.
    tarn::AssembleResult a = tarn::assemble_sources({{"random.tas", text}}, {});
    ASSERT_TRUE(a.errors.empty()) << tarn::format_diagnostic(a.errors[0]) << "\n" << text;
    tarn::DisassembleResult d = tarn::disassemble_image(a.image, "random.tnx");
    ASSERT_TRUE(d.ok) << d.error << "\n" << text;
    EXPECT_TRUE(d.exact) << "first difference at " << d.first_difference << "\n" << text << "\n" << d.text;
  }
}

// One input and the complete standard error expected for it. The text is a std::string because one
// case is built in a loop.
struct BadAssembly {
  const char* label;
  std::string text;
  std::string err;  // expected standard error, every line FILE:LINE: MESSAGE
};

TEST(AssemblerErrors, EachMalformedInputIsReportedAtItsLine) {
  std::string too_large = ".proc main\n";
  for (int i = 0; i < 10917; ++i) too_large += "  int_const 1\n";  // 10917th ends past 65535
  too_large += ".end\n";
  // A fault that shows only later is put at the line that caused it: an undefined label at its
  // use, a missing .end at its .proc. The last case wants three messages, so an error must not
  // stop the assembler. Its label message must come first, although a label is known to be
  // undefined only once its procedure has ended.
  const BadAssembly cases[] = {
      {"unknown instruction", ".proc main\n  jump_to L\n.end\n",
       "bad.tas:2: unknown instruction 'jump_to'\n"},
      {"unknown directive", ".procedure main\n", "bad.tas:1: unknown directive '.procedure'\n"},
      {"missing operand", ".proc main\n  int_const\n.end\n", "bad.tas:2: missing operand of int_const\n"},
      {"extra operand", ".proc main\n  proc_fail 1\n.end\n",
       "bad.tas:2: unexpected 1 after the operands of proc_fail\n"},
      {"number out of range", ".proc main\n  int_const 0x100000000\n.end\n",
       "bad.tas:2: number out of range: 0x100000000\n"},
      {"not a number", ".proc main\n  call two\n.end\n", "bad.tas:2: expected a number, found two\n"},
      {"undefined label, at its use", ".proc main\n  frame_ref L\n  proc_fail\n.end\n",
       "bad.tas:2: undefined label 'L'\n"},
      {"labels belong to their procedure", ".proc p\nL:\n.end\n.proc main\n  jump_ref L\n.end\n",
       "bad.tas:5: undefined label 'L'\n"},
      {"duplicate label", ".proc main\nL:\nL: proc_fail\n.end\n", "bad.tas:3: duplicate label 'L'\n"},
      {"label outside a procedure", "L:\n", "bad.tas:1: label 'L' outside a procedure\n"},
      {"instruction outside a procedure", "proc_fail\n", "bad.tas:1: instruction outside a procedure\n"},
      {"unknown local", ".proc main a\n  local_var a\n.end\n",
       "bad.tas:2: unknown local 'a' in procedure 'main'\n"},
      {"unknown parameter", ".proc main\n  .local a\n  arg_var a\n.end\n",
       "bad.tas:3: unknown parameter 'a' in procedure 'main'\n"},
      {"statics belong to their procedure", ".proc p\n  .static s\n.end\n.proc main\n  static_ref s\n.end\n",
       "bad.tas:5: unknown static 's' in procedure 'main'\n"},
      {"unknown global", ".proc main\n  global_ref nothing\n.end\n", "bad.tas:2: unknown global 'nothing'\n"},
      {"unknown field", ".record r a\n.proc main\n  field_ref b\n.end\n", "bad.tas:3: unknown field 'b'\n"},
      {"unknown keyword", ".proc main\n  keyword_value &nothing\n.end\n",
       "bad.tas:2: unknown keyword &nothing\n"},
      {"unknown constant", ".proc main\n  real_ref half\n.end\n", "bad.tas:2: unknown constant 'half'\n"},
      {"constant of the other kind", ".proc main\n  .real half 0.5\n  cset_ref half\n.end\n",
       "bad.tas:3: 'half' is a real constant\n"},
      {"bad real literal", ".proc main\n  .real half 0.5x\n.end\n",
       "bad.tas:2: expected a real number, found 0.5x\n"},
      {"unterminated string", ".proc main\n  string_ref \"abc\n.end\n", "bad.tas:2: unterminated string\n"},
      {"unterminated cset", ".proc main\n  cset_ref 'abc\n.end\n", "bad.tas:2: unterminated cset\n"},
      {"operator out of range", ".proc main\n  op 45\n.end\n",
       "bad.tas:2: operator 45 is out of range 1..44\n"},
      {"ambiguous operator symbol", ".proc main\n  op -\n.end\n",
       "bad.tas:2: operator - is ambiguous: give its number or its name\n"},
      {"raw opcode out of range", ".proc main\n  .opcode 65536\n.end\n",
       "bad.tas:2: opcode 65536 is out of range 0..65535\n"},
      {"duplicate global", ".global main\n.proc main\n.end\n", "bad.tas:2: duplicate global 'main'\n"},
      {"duplicate parameter", ".proc main a a\n.end\n",
       "bad.tas:1: duplicate name 'a' in procedure 'main'\n"},
      {"local named like a static", ".proc main\n  .static s\n  .local s\n.end\n",
       "bad.tas:3: duplicate name 's' in procedure 'main'\n"},
      {"duplicate field", ".record r a a\n", "bad.tas:1: duplicate field 'a' in record 'r'\n"},
      {"rest[] not last", ".proc main a[] b\n.end\n",
       "bad.tas:1: only the last parameter can take the surplus arguments\n"},
      {"procedure without .end", ".global g\n.proc main\n  proc_fail\n",
       "bad.tas:2: procedure 'main' has no end\n"},
      {".end without .proc", ".end\n", "bad.tas:1: .end outside a procedure\n"},
      {".proc inside a procedure", ".proc p\n.proc main\n.end\n",
       "bad.tas:2: .proc inside a procedure (missing .end)\n"},
      {"global block of nothing", ".global main proc\n", "bad.tas:1: no procedure or record 'main'\n"},
      {"descriptor without its value", ".global g 0xA0000001\n",
       "bad.tas:1: .global with a descriptor needs a tag and a value\n"},
      {"line number out of range", ".proc main\n.line 65536\n.end\n",
       "bad.tas:2: line number 65536 is out of range 0..65535\n"},
      {"version tag too long", ".version \"" + std::string(65, 'v') + "\"\n",
       "bad.tas:1: version tag longer than 64 bytes\n"},
      {"unknown header field", ".header size 3\n", "bad.tas:1: unknown header field 'size'\n"},
      {"truncating beyond the code", ".truncate 1000\n.proc main\n.end\n",
       "bad.tas:1: cannot truncate to 1000 bytes: the code area has 76\n"},
      {"program too large, at the instruction that crosses the limit", too_large,
       "bad.tas:10918: program too large\n"},
      {"every error, in line order", ".proc main\n  jump_ref nowhere\n  bogus\n.bogus\n.end\n",
       "bad.tas:2: undefined label 'nowhere'\nbad.tas:3: unknown instruction 'bogus'\n"
       "bad.tas:4: unknown directive '.bogus'\n"},
  };
  std::string dir = make_temp_dir("tarnc-errors");
  for (const BadAssembly& c : cases) {
    write_file(dir + "/bad.tas", c.text);
    // A file left over from an earlier case would make the last check fail for this one.
    std::remove((dir + "/bad.tnx").c_str());
    ProcessResult r = tarnc({"bad.tas"}, dir);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_FALSE(exists(dir + "/bad.tnx")) << c.label << ": no output after errors";
  }
}

TEST(AssemblerCommandLine, OptionsOutputsAndInputs) {
  std::string dir = make_temp_dir("tarnc-cli");
  write_file(dir + "/prog.tas", ".trace 5\n.proc main\n.line 1\n  proc_fail\n.end\n");
  write_file(dir + "/decls.tas", ".global g\n.record r f\n");
  // This file uses g and f, which only decls.tas declares, so it has to be assembled together with
  // it. Its label L is defined in neither, until the file is rewritten below.
  write_file(dir + "/main.tas", ".proc main\n  global_ref g\n  field_ref f\n  jump_ref L\n.end\n");
  write_file(dir + "/old.tas", ".version \"I8.7.000/16\"\n.proc main\n  proc_fail\n.end\n");
  write_file(dir + "/prog.tn", "procedure main()\nend\n");

  ProcessResult r = tarnc({"prog.tas"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  Icode prog{read_file(dir + "/prog.tnx")};
  EXPECT_EQ(int32_t(prog.header(TRACE)), 5) << ".trace, named after the input";

  r = tarnc({"-t", "-o", "traced.tnx", "prog.tas"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(int32_t(Icode{read_file(dir + "/traced.tnx")}.header(TRACE)), -1) << "-t overrides .trace";

  // Several inputs make one file, named after the first; a diagnostic
  // names the file it is in.
  r = tarnc({"decls.tas", "main.tas"}, dir);
  EXPECT_EQ(r.err, "main.tas:4: undefined label 'L'\n");
  write_file(dir + "/main.tas", ".proc main\n  global_ref g\n  field_ref f\n  proc_fail\n.end\n");
  r = tarnc({"decls.tas", "main.tas"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  Icode both{read_file(dir + "/decls.tnx")};
  // The GLOBALS field holds the table's code offset, and an entry is 8 bytes, tag first: g is
  // entry 0, r entry 1 and main entry 2, so main's tag is 16 bytes in.
  EXPECT_EQ(both.word(both.header(GLOBALS) + 8 * 2), 0xB0000006u) << "main is the third global";

  // Source and assembly link into one file.
  r = tarnc({"-o", "mixed.tnx", "prog.tn", "decls.tas"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir + "/mixed.tnx"));

  r = tarnc({"-q", "prog.tas"}, dir);
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows that
  // line is left open.
  EXPECT_EQ(r.err.rfind("tarnc: unknown option -q\n", 0), 0u) << r.err;

  // -x runs the interpreter on the result: here it rejects the version.
  r = tarnc({"old.tas", "-x", "arg"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("icode version mismatch in old.tnx"), std::string::npos) << r.err;
}

TEST(AssemblerCommandLine, TestDirectivesBendTheHeaderAndTheFileLength) {
  tarn::AssembleResult plain = tarn::assemble_sources({{"t.tas", ".proc main\n  proc_fail\n.end\n"}}, {});
  ASSERT_TRUE(plain.errors.empty());
  tarn::AssembleResult bent = tarn::assemble_sources(
      {{"t.tas",
        ".header globals_offset 4\n.header code_size 65536\n.truncate 10\n.proc main\n  proc_fail\n.end\n"}},
      {});
  ASSERT_TRUE(bent.errors.empty());
  Icode p{std::string(plain.image.begin(), plain.image.end())};
  Icode b{std::string(bent.image.begin(), bent.image.end())};
  // A .header value goes into the header as given and does not move the tables: code_size says
  // 65536 while the file keeps 10 bytes after the header.
  EXPECT_EQ(b.header(GLOBALS), 4u);
  EXPECT_EQ(b.header(CODE_SIZE), 65536u);
  EXPECT_EQ(b.header(GLOBAL_NAMES), p.header(GLOBAL_NAMES)) << "other fields keep their layout";
  EXPECT_EQ(b.bytes.size(), 108u + 10);
  EXPECT_EQ(b.bytes.substr(108), p.bytes.substr(108, 10));
}

struct BadIcode {
  const char* label;
  void (*corrupt)(Icode&);
  std::string message;
};

TEST(DisassemblerErrors, MalformedFilesGetAMessageAndStatus1) {
  // The numbers come from the layout fixture. Cutting the file to 300 bytes leaves 300 - 108 = 192
  // of its 413. With the globals at 276 the field names span 256 to 276, 20 bytes. With the global
  // names at 304 there are (304 - 272) / 8 = 4 globals and (352 - 304) / 8 = 6 names. 1000 record
  // types times 2 fields at 2 bytes need 4000, and the table from 248 to 256 has 8. File name
  // offset 39 is just past the 39 bytes of identifiers.
  const BadIcode cases[] = {
      {"shorter than the header", [](Icode& f) { f.bytes.resize(50); },
       "not an icode file: 50 bytes, fewer than the 108-byte header"},
      {"code cut short", [](Icode& f) { f.bytes.resize(300); },
       "truncated: the header announces 413 bytes of code, the file holds 192"},
      {"tables out of order", [](Icode& f) { f.set_word(4 * GLOBALS, 4); },
       "field_names_offset (256) lies beyond globals_offset (4)"},
      {"identifiers beyond the code", [](Icode& f) { f.set_word(4 * IDENTIFIERS, 500); },
       "identifiers_offset (500) lies beyond code_size (413)"},
      {"part of an entry", [](Icode& f) { f.set_word(4 * GLOBALS, 276); },
       "the field names (20 bytes) do not hold whole 8-byte entries"},
      {"names and globals differ", [](Icode& f) { f.set_word(4 * GLOBAL_NAMES, 304); },
       "there are 4 globals but 6 global names"},
      {"record count beyond the field table", [](Icode& f) { f.set_word(108 + 244, 1000); },
       "the field table has 8 bytes; 1000 record types and 2 fields need 4000"},
      {"global name outside the identifiers", [](Icode& f) { f.set_word(108 + 312, 1000); },
       "the name of global 0 lies outside the identifier area"},
      {"file name outside the identifiers", [](Icode& f) { f.set_word(108 + 364, 39); },
       "the name of file table entry 0 is not a NUL-terminated text inside the identifier area"},
  };
  Icode good = assemble_fixture("layout");
  std::string dir = make_temp_dir("tarnc-bad-icode");
  for (const BadIcode& c : cases) {
    // Each case damages its own copy, so faults do not add up.
    Icode f = good;
    c.corrupt(f);
    write_file(dir + "/bad.tnx", f.bytes);
    ProcessResult r = tarnc({"-d", "bad.tnx"}, dir);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, "bad.tnx: malformed icode file: " + c.message + "\n") << c.label;
    EXPECT_EQ(r.out, "") << c.label;
  }
  ProcessResult r = tarnc({"-d", "missing.tnx"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "missing.tnx: cannot read the file\n");
}

// Whatever the bytes, the disassembler answers: a listing or a reason.
// A listing that does not give back the file says so.
TEST(DisassemblerErrors, CorruptedFilesNeverCrashIt) {
  Icode good = assemble_fixture("roundtrip");
  std::mt19937 rng(777);
  int listed = 0, refused = 0;
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> f(good.bytes.begin(), good.bytes.end());
    // 1 to 4 bytes get random values. Two may hit one place, or a byte may get its old value, so a
    // file can come through unchanged.
    const int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) f[rng() % f.size()] = uint8_t(rng());
    // Every tenth file, from n = 0 on, is also cut to a random shorter length, possibly 0: 300 of
    // the 3000.
    if (n % 10 == 0) f.resize(rng() % f.size());
    tarn::DisassembleResult d = tarn::disassemble_image(f, "fuzz.tnx");
    if (d.ok) {
      ++listed;
      EXPECT_EQ(d.text.rfind("# icode file fuzz.tnx", 0), 0u);
      // An inexact listing is a valid answer, so only an exact one is held to the bytes. The flag
      // is checked here by a real reassembly, while the test of random programs takes it at its
      // word.
      if (d.exact) {
        tarn::AssembleResult again = tarn::assemble_sources({{"fuzz.tas", d.text}}, {});
        EXPECT_EQ(again.image, f);
      }
    } else {
      ++refused;
      EXPECT_FALSE(d.error.empty());
    }
  }
  // Both outcomes must have occurred, or the checks of one branch above would have passed without
  // running once.
  EXPECT_GT(listed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
