// Start-up of the interpreter as a whole process: the command line, the
// environment settings, finding, reading and checking the icode file. Each
// case lays out a directory, runs tarn in it and compares what it writes
// and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "icode.h"
#include "opcodes.h"
#include "process.h"

using namespace tarn_test;

namespace {

// First line of the errors reported in plain start-up form; the numbered run-time errors carry 'in
// startup code' in their own heading instead. Being a std::string, it can be joined to literals in
// the tables below, which are initialized after it because they come later in the same file.
const std::string kStartup = "error in startup code\n";

// The fixtures of tests/startup, assembled once.
std::map<std::string, std::string>& fixtures() {
  // The map lives as long as the process and is filled on the first call, so each fixture is
  // assembled once however many cases use it. Its keys are the names that Case::files refers to.
  static std::map<std::string, std::string> images;
  if (images.empty()) {
    std::string dir = make_temp_dir("tarn-startup-fixtures");
    for (const char* name : {"main", "main_with_args", "no_main", "bad_version", "truncated",
                             "too_large", "bad_offsets", "shapes", "instructions"}) {
      std::string out = dir + "/" + name + ".tnx";
      ProcessResult r = run_process(
          {TARNC_BINARY, "-o", out, std::string(TARN_TEST_DIR) + "/startup/" + name + ".tas"}, {});
      // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
      // returns one.
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      images[name] = read_file(out);
    }
  }
  // Callers that change an image must copy it first; damage done through this reference would
  // reach later cases too.
  return images;
}

struct Case {
  const char* label;
  std::vector<std::string> args;                         // after the interpreter's name
  std::vector<std::pair<std::string, std::string>> env;  // settings for this run
  // The second string is looked up as a fixture name and, if there is none, written as the file's
  // contents. A mistyped fixture name therefore becomes a small text file.
  std::vector<std::pair<std::string, std::string>> files;  // path in the run's directory -> fixture
  // Made in this order, one level each, so a parent must come before its child: 'a' before
  // 'a/sub'. A directory named like an icode file, as 'b/prog.tnx', tests that the search passes
  // over it.
  std::vector<std::string> dirs;                         // directories to create first
  std::string err;        // expected standard error; "" with accepted = true: not checked
  int status;
  bool accepted = false;  // start-up succeeded and the program ran
};

// "{dir}" in arguments and settings stands for the run's directory.
std::string expand(std::string s, const std::string& dir) {
  // Each round searches from the beginning and replaces the five characters of the marker, so
  // '{dir}/b:{dir}/a' takes two rounds. The loop ends only if dir itself does not contain the
  // marker.
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

ProcessResult run_case(const Case& c, std::string* dir_out = nullptr) {
  std::string dir = make_temp_dir("tarn-startup");
  for (const std::string& d : c.dirs) mkdir((dir + "/" + d).c_str(), 0755);
  for (const auto& [path, fixture] : c.files) {
    auto it = fixtures().find(fixture);
    write_file(dir + "/" + path, it != fixtures().end() ? it->second : fixture);
  }
  std::vector<std::string> argv = {TARN_BINARY};
  for (const std::string& a : c.args) argv.push_back(expand(a, dir));
  ProcessOptions options;
  options.cwd = dir;
  // Settings from the tester's own shell would change the results, so these names are removed. A
  // case may set one of them again, which needs env to count over unset.
  options.unset = {"TRACE", "NOERRBUF", "COEXPSIZE", "STRSIZE", "HEAPSIZE", "BLOCKSIZE",
                   "BLKSIZE", "STATSIZE", "STATINCR", "MSTKSIZE", "QLSIZE", "TARNCORE"};
  bool path_given = false;
  for (const auto& [k, v] : c.env) {
    options.env.push_back({k, expand(v, dir)});
    path_given |= k == "PATH";
  }
  // A case without a PATH of its own must not find a program by chance on the tester's, so it gets
  // one that is meant to lead nowhere.
  if (!path_given) options.env.push_back({"PATH", "/nonexistent"});
  if (dir_out) *dir_out = dir;
  return run_process(argv, options);
}

// The fixtures' main fails at once, which ends the run normally.
void expect_accepted(const ProcessResult& r, const std::string& label) {
  // Silence on standard error is part of the check, so a run that prints a trace cannot be checked
  // this way.
  EXPECT_EQ(r.err, "") << label;
  EXPECT_EQ(r.status, 0) << label;
}

// A name of 96 characters is refused for its length, while one of 95 gets as far as 'cannot open'.
// The parentheses matter: braces would make a string of two characters, the one with code 95 and
// an 'a'.
const std::string kLong95(95, 'a');
// The trace of the fixture main: its call from the bootstrap and its failure.
const std::string kMainTraced = "              :      main()\nmain.tn      :    1  main failed\n";
const std::string kLong96(96, 'a');
// This is 202 characters long and stops being a number at its second one. The message is cut to 99
// characters: 42 for 'environment variable not numeric: STRSIZE=' and 57 of the value.
const std::string kLongValue = "1x" + std::string(200, 'y');

// Limits are tried from both sides: STRSIZE 65535 runs and 65536 is refused, MSTKSIZE 16383 runs
// and 16384 is refused. An empty value and a lone '+' pass, while '-0' is out of range, so the
// sign decides and not the value. The TRACE cases that run the program leave accepted off, because
// their trace on standard error is compared exactly. Others fix the order of the checks: with a
// missing file and a bad STRSIZE it is the file that gets reported.
const std::vector<Case> kCases = {
    // The command line.
    {"no arguments", {}, {}, {}, {}, kStartup + "no icode file specified\n", 1},
    {"only options", {"-x", "-y"}, {}, {}, {}, kStartup + "no icode file specified\n", 1},
    {"-e without a name", {"-e"}, {}, {}, {}, kStartup + "no file name given for redirection of &errout\n", 1},
    {"other options skipped", {"-x", "main"}, {}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"-e into a missing directory", {"-e", "{dir}/none/log", "main"}, {}, {{"main.tnx", "main"}}, {},
     "System error in startup code\nUnable to redirect &errout\n\n", 1},
    // Settings.
    {"STRSIZE -1", {"main"}, {{"STRSIZE", "-1"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable out of range: STRSIZE=-1\n", 1},
    {"STRSIZE 65536", {"main"}, {{"STRSIZE", "65536"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable out of range: STRSIZE=65536\n", 1},
    {"STRSIZE 12k", {"main"}, {{"STRSIZE", "12k"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable not numeric: STRSIZE=12k\n", 1},
    {"STRSIZE empty", {"main"}, {{"STRSIZE", ""}}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"STRSIZE 65535", {"main"}, {{"STRSIZE", "65535"}}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"STRSIZE +", {"main"}, {{"STRSIZE", "+"}}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"TRACE -1", {"main"}, {{"TRACE", "-1"}}, {{"main.tnx", "main"}}, {}, kMainTraced, 0},
    {"TRACE beyond 65535", {"main"}, {{"TRACE", "100000"}}, {{"main.tnx", "main"}}, {}, kMainTraced, 0},
    {"TRACE 1", {"main"}, {{"TRACE", "1"}}, {{"main.tnx", "main"}}, {},
     "              :      main()\n", 0},
    {"TRACE not numeric", {"main"}, {{"TRACE", "-3a"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable not numeric: TRACE=-3a\n", 1},
    {"HEAPSIZE not numeric", {"main"}, {{"HEAPSIZE", "1 "}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable not numeric: HEAPSIZE=1 \n", 1},
    {"BLKSIZE negative", {"main"}, {{"BLKSIZE", "-0"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable out of range: BLKSIZE=-0\n", 1},
    {"STATSIZE validated", {"main"}, {{"STATSIZE", "70000"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable out of range: STATSIZE=70000\n", 1},
    {"STATINCR validated", {"main"}, {{"STATINCR", "x"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable not numeric: STATINCR=x\n", 1},
    {"QLSIZE validated", {"main"}, {{"QLSIZE", "99999"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable out of range: QLSIZE=99999\n", 1},
    {"TRACE read before STRSIZE", {"main"}, {{"TRACE", "t"}, {"STRSIZE", "s"}}, {{"main.tnx", "main"}}, {},
     kStartup + ": environment variable not numeric: TRACE=t\n", 1},
    {"a long value is cut", {"main"}, {{"STRSIZE", kLongValue}}, {{"main.tnx", "main"}}, {},
     kStartup + ": " +
         ("environment variable not numeric: STRSIZE=" + kLongValue).substr(0, 99) + "\n",
     1},
    {"settings need a readable header first", {"nofile"}, {{"STRSIZE", "-1"}}, {}, {},
     kStartup + "nofile: cannot open interpreter file\n", 1},
    {"MSTKSIZE 16384", {"main"}, {{"MSTKSIZE", "16384"}}, {{"main.tnx", "main"}}, {},
     "\nRun-time error 316 in startup code\ninterpreter stack too large\n", 1},
    {"MSTKSIZE 16383", {"main"}, {{"MSTKSIZE", "16383"}}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"COEXPSIZE 16384", {"main"}, {{"COEXPSIZE", "16384"}}, {{"main.tnx", "main"}}, {},
     "\nRun-time error 318 in startup code\nco-expression stack too large\n", 1},
    {"COEXPSIZE 16383", {"main"}, {{"COEXPSIZE", "16383"}}, {{"main.tnx", "main"}}, {}, "", 0, true},
    {"TARNCORE aborts with status 3", {"main"}, {{"TARNCORE", "1"}, {"MSTKSIZE", "16384"}},
     {{"main.tnx", "main"}}, {},
     "\nRun-time error 316 in startup code\ninterpreter stack too large\nAbnormal program termination\n", 3},
    {"TARNCORE on a missing main", {"no_main"}, {{"TARNCORE", "yes"}}, {{"no_main.tnx", "no_main"}}, {},
     "\nRun-time error 117 in startup code\nmissing main procedure\nAbnormal program termination\n", 3},
    {"TARNCORE empty is off", {"main"}, {{"TARNCORE", ""}, {"MSTKSIZE", "16384"}}, {{"main.tnx", "main"}}, {},
     "\nRun-time error 316 in startup code\ninterpreter stack too large\n", 1},
    {"TARNCORE is read after the header", {"nofile"}, {{"TARNCORE", "1"}}, {}, {},
     kStartup + "nofile: cannot open interpreter file\n", 1},
    // Finding the file.
    {"cannot open", {"nofile"}, {}, {}, {}, kStartup + "nofile: cannot open interpreter file\n", 1},
    {"96-character name", {kLong96}, {}, {}, {}, kStartup + kLong96 + ": icode file name too long\n", 1},
    {"95-character name", {kLong95}, {}, {}, {}, kStartup + kLong95 + ": cannot open interpreter file\n", 1},
    {"prog opens prog.tnx first", {"prog"}, {}, {{"prog.tnx", "main"}, {"prog", "no_main"}}, {}, "", 0, true},
    {"prog opens prog without the suffix", {"prog"}, {}, {{"prog", "no_main"}}, {},
     "\nRun-time error 117 in startup code\nmissing main procedure\n", 1},
    {"prog.tnx is opened as given", {"prog.tnx"}, {}, {{"prog.tnx", "main"}, {"prog.tnx.tnx", "no_main"}}, {},
     "", 0, true},
    {"PROG.TNX is opened as given", {"PROG.TNX"}, {}, {{"PROG.TNX", "main"}, {"PROG.TNX.tnx", "no_main"}}, {},
     "", 0, true},
    {"prog.Tnx tries prog.Tnx.tnx first", {"prog.Tnx"}, {},
     {{"prog.Tnx.tnx", "no_main"}, {"prog.Tnx", "main"}}, {},
     "\nRun-time error 117 in startup code\nmissing main procedure\n", 1},
    {"PATH split at ':'", {"prog"}, {{"PATH", "/nonexistent::{dir}/a"}}, {{"a/prog.tnx", "main"}}, {"a"},
     "", 0, true},
    {"PATH split at ';'", {"prog"}, {{"PATH", "/nonexistent;{dir}/a"}}, {{"a/prog.tnx", "main"}}, {"a"},
     "", 0, true},
    {"PATH skips directories", {"prog"}, {{"PATH", "{dir}/b:{dir}/a"}}, {{"a/prog.tnx", "main"}},
     {"a", "b", "b/prog.tnx"}, "", 0, true},
    {"PATH searched in order", {"prog"}, {{"PATH", "{dir}/b:{dir}/a"}},
     {{"a/prog.tnx", "main"}, {"b/prog.tnx", "no_main"}}, {"a", "b"},
     "\nRun-time error 117 in startup code\nmissing main procedure\n", 1},
    {"current directory before PATH", {"prog"}, {{"PATH", "{dir}/a"}},
     {{"a/prog.tnx", "main"}, {"prog.tnx", "no_main"}}, {"a"},
     "\nRun-time error 117 in startup code\nmissing main procedure\n", 1},
    {"a directory part is not searched", {"sub/prog"}, {{"PATH", "{dir}/a"}}, {{"a/sub/prog.tnx", "main"}},
     {"a", "a/sub"}, kStartup + "sub/prog: cannot open interpreter file\n", 1},
    // Reading and checking the file.
    {"short header", {"short"}, {}, {{"short.tnx", std::string(107, 'h')}}, {},
     kStartup + "short: can't read interpreter file header\n", 1},
    {"wrong version", {"bad_version.tnx"}, {}, {{"bad_version.tnx", "bad_version"}}, {},
     "icode version mismatch in bad_version.tnx\n\ticode version: I8.7.000/16\n"
     "\texpected version: I8.8.000/16\n" +
         kStartup + "bad_version.tnx: cannot run\n",
     1},
    {"code size 65536", {"big"}, {}, {{"big.tnx", "too_large"}}, {}, kStartup + "icode file too large\n", 1},
    {"first global not a procedure", {"no_main"}, {}, {{"no_main.tnx", "no_main"}}, {},
     "\nRun-time error 117 in startup code\nmissing main procedure\n", 1},
    {"overlapping tables", {"bad"}, {}, {{"bad.tnx", "bad_offsets"}}, {}, kStartup + "bad: bad icode file\n", 1},
    {"main with arguments", {"args", "one", "two"}, {}, {{"args.tnx", "main_with_args"}}, {}, "", 0, true},
    {"statics, a record and a global", {"shapes"}, {}, {{"shapes.tnx", "shapes"}}, {}, "", 0, true},
};

TEST(StartupErrors, EachCaseReportsExactly) {
  for (const Case& c : kCases) {
    ProcessResult r = run_case(c);
    if (c.accepted) {
      expect_accepted(r, c.label);
      continue;
    }
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(r.status, c.status) << c.label;
  }
}

// A file whose code is cut short reports both sizes before "bad icode file";
// the version check comes after reading, so it does not get in first.
TEST(StartupErrors, TruncatedCodeGivesBothSizes) {
  std::string image = fixtures()["truncated"];
  ASSERT_GE(image.size(), 4u);
  uint32_t announced;
  std::memcpy(&announced, image.data(), 4);
  std::string versioned = image;
  // The four bytes at offset 44 belong to the version text. With them changed the file is wrong in
  // two ways, and the size report must still be the one that appears.
  std::memcpy(&versioned[44], "I0.0", 4);
  for (const std::string& file : {image, versioned}) {
    Case c{"truncated", {"t"}, {}, {{"t.tnx", file}}, {}, "", 1};
    ProcessResult r = run_case(c);
    // The header takes 108 bytes, so what follows it is the code that could be read: a file of 120
    // bytes would give 'got 12'.
    EXPECT_EQ(r.err, "Tried to read " + std::to_string(announced) + " bytes of code, got " +
                         std::to_string(image.size() - 108) + "\n" + kStartup + "t: bad icode file\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Words of an icode image: header fields by index, code-area words by offset.
uint32_t header_word(const std::string& img, int field) {
  // Fields are 4-byte words in the byte order of the machine running the test, so field 8 is at
  // byte 32. Nothing checks the bounds: the image must hold a whole header.
  uint32_t w;
  std::memcpy(&w, img.data() + 4 * field, 4);
  return w;
}
void set_header_word(std::string& img, int field, uint32_t w) { std::memcpy(&img[4 * field], &w, 4); }
// The offset counts from the start of the code area, right after the 108-byte header. Table
// offsets in the header count from the same point, so they can be passed on directly.
uint32_t code_word(const std::string& img, uint32_t at) {
  uint32_t w;
  std::memcpy(&w, img.data() + 108 + at, 4);
  return w;
}
void set_code_word(std::string& img, uint32_t at, uint32_t w) { std::memcpy(&img[108 + at], &w, 4); }

using namespace tarn::header_field;

// Code offset of the block named by global i (a procedure global).
uint32_t block_of_global(const std::string& img, uint32_t i) {
  // A global takes 8 bytes, and for a procedure or record its second word is the offset of the
  // block. For i = 1 the word read is at GLOBALS + 12.
  return code_word(img, header_word(img, GLOBALS) + 8 * i + 4);
}

// Damage to the valid "shapes" image (main with one static, record point
// with fields x and y, then a null global) that the loader must refuse
// before anything trusts it.
struct Damage {
  const char* label;
  void (*apply)(std::string& img);
};
// With one record in the image the valid record number is 1, so 0 and 2 are the nearest wrong
// ones. Within a block the word at offset 4 is its size, at 8 the entry and at 20 the record
// number, counted from the block's start and not from the file's.
const Damage kDamages[] = {
    {"entry beyond the instructions",
     [](std::string& img) { set_code_word(img, block_of_global(img, 0) + 8, header_word(img, RECORDS)); }},
    {"statics beyond the static table",
     [](std::string& img) { set_code_word(img, block_of_global(img, 0) + 24, 1); }},
    {"block size disagrees with the names",
     [](std::string& img) {
       uint32_t at = block_of_global(img, 0) + 4;
       set_code_word(img, at, code_word(img, at) + 8);
     }},
    {"procedure block off a word boundary",
     [](std::string& img) {
       uint32_t at = header_word(img, GLOBALS) + 4;
       set_code_word(img, at, code_word(img, at) + 2);
     }},
    {"record number 0", [](std::string& img) { set_code_word(img, block_of_global(img, 1) + 20, 0); }},
    {"record number beyond the record count",
     [](std::string& img) { set_code_word(img, block_of_global(img, 1) + 20, 2); }},
    {"global holding a list",
     [](std::string& img) {
       // Global 2, the null one, is at 2 * 8 = 16 in the table; both of its words are replaced
       // together.
       set_code_word(img, header_word(img, GLOBALS) + 16, 0xB0000008u);
       set_code_word(img, header_word(img, GLOBALS) + 20, 0x1000);
     }},
    {"static holding a string", [](std::string& img) { set_code_word(img, header_word(img, STATICS), 5); }},
    {"field table shorter than fields times records",
     [](std::string& img) { set_header_word(img, FIELD_TABLE, header_word(img, FIELD_NAMES)); }},
    {"tables off a word boundary",
     [](std::string& img) {
       // Moving the tables in this range by the same two bytes keeps the distances between them,
       // so it is their alignment that is wrong.
       for (int f = RECORDS; f <= LINE_TABLE; ++f) set_header_word(img, f, header_word(img, f) + 2);
     }},
};

TEST(StartupErrors, DamagedBlocksAndTablesAreBadIcode) {
  for (const Damage& d : kDamages) {
    std::string img = fixtures()["shapes"];
    // Indexing the map with a missing name gives an empty image; this stops the test before a
    // damage function writes outside it.
    ASSERT_GT(img.size(), 108u);
    d.apply(img);
    ProcessResult r = run_case({d.label, {"bad"}, {}, {{"bad.tnx", img}}, {}, "", 1});
    EXPECT_EQ(r.err, kStartup + "bad: bad icode file\n") << d.label;
    EXPECT_EQ(r.status, 1) << d.label;
  }
}

// Damage to the instructions of the valid "instructions" image: main(a, b)
// with local x, static s, a real block at 0 and a cset block at 12, one
// instruction of each operand kind after an opcode that does not exist (so
// they are reached only through the jump over it), record rec with field f
// and global g (3 globals, 1 static, 1 field).
uint32_t main_entry(const std::string& img) { return code_word(img, block_of_global(img, 0) + 8); }

// Code offset of the n-th instruction with this opcode in main, decoding
// from its entry; an opcode that does not exist takes two bytes.
uint32_t instr_at(const std::string& img, uint16_t opcode, int n = 0) {
  // Main's instructions are taken to end where the block of global 1 begins, so the fixture must
  // keep that record's block right after main.
  uint32_t end = block_of_global(img, 1);
  for (uint32_t at = main_entry(img); at + 2 <= end;) {
    uint16_t op;
    std::memcpy(&op, img.data() + 108 + at, 2);
    // The counter goes down only at a match, because && skips its right side otherwise. With n = 1
    // the first match compares 1 with 0 and the search goes on; the second match returns.
    if (op == opcode && n-- == 0) return at;
    bool exists = op < tarn::OPCODE_LIMIT && tarn::instr_table[op].name;
    // An instruction is a two-byte opcode and four bytes for each operand word, so one operand
    // makes six bytes. Nothing is padded, so operands can lie off a word boundary, which memcpy
    // allows.
    at += 2 + (exists ? 4 * tarn::operand_words(tarn::instr_table[op].operands) : 0);
  }
  ADD_FAILURE() << "no opcode " << opcode << " in the fixture";
  return 0;
}
// Operand word k (1 or 2) of the first instruction with this opcode.
void set_operand(std::string& img, uint16_t opcode, uint32_t w, int k = 1) {
  set_code_word(img, instr_at(img, opcode) + 2 + 4 * (k - 1), w);
}
// A one-word relative operand naming code offset `target`.
void set_target(std::string& img, uint16_t opcode, int64_t target) {
  // The distance is counted from the end of the instruction, 2 + 4 = 6 bytes after its start. A
  // backward target gives a negative distance that the cast turns into its 32-bit form: from an
  // instruction at 100 to offset 0 it is -106, stored as 0xFFFFFF96.
  set_operand(img, opcode, uint32_t(target - (instr_at(img, opcode) + 6)));
}
// Only the two opcode bytes change; the operand words stay and are now read under the new opcode,
// which is also the one instr_at will find the instruction by.
void set_opcode(std::string& img, uint32_t at, uint16_t opcode) { std::memcpy(&img[108 + at], &opcode, 2); }
// Word 0 is the code size and word 8 the offset where the identifiers begin, so the difference is
// the length of that area, which reaches to the end of the code.
uint32_t identifier_room(const std::string& img) { return header_word(img, 0) - header_word(img, 8); }

using namespace tarn;
// Indexes start at 0, so the count itself is the first wrong value: 3 for the globals, 2 for
// main's parameters. Jumps must land on the start of an instruction in main, and constant operands
// on a block of the right kind. The cset block is at 12, so 14 is off a word boundary and the
// member count, its second word, is at 16. In string_ref word 1 is the length and word 2 the
// place; the place four bytes before the end of the identifiers relies on the fixture's string
// being longer than that.
const Damage kBadInstructions[] = {
    {"jump into the procedure block", [](std::string& img) { set_target(img, OP_JUMP_REF, main_entry(img) - 4); }},
    {"jump far beyond the code", [](std::string& img) { set_operand(img, OP_JUMP_REF, 0x40000000); }},
    {"jump just past the last instruction",
     [](std::string& img) { set_target(img, OP_JUMP_REF, block_of_global(img, 1)); }},
    {"jump into its own operand",
     [](std::string& img) { set_target(img, OP_JUMP_REF, instr_at(img, OP_JUMP_REF) + 2); }},
    {"failure address inside an instruction",
     [](std::string& img) { set_target(img, OP_FRAME_REF, instr_at(img, OP_CSET_REF) + 2); }},
    {"failure address before the entry", [](std::string& img) { set_target(img, OP_FRAME_REF, 0); }},
    {"first_time into its own operand",
     [](std::string& img) { set_target(img, OP_FIRST_TIME, instr_at(img, OP_FIRST_TIME) + 2); }},
    {"cset_ref naming the real block", [](std::string& img) { set_target(img, OP_CSET_REF, 0); }},
    {"real_ref naming the cset block", [](std::string& img) { set_target(img, OP_REAL_REF, 12); }},
    {"cset_ref off a word boundary", [](std::string& img) { set_target(img, OP_CSET_REF, 14); }},
    {"real_ref naming instructions",
     [](std::string& img) { set_target(img, OP_REAL_REF, instr_at(img, OP_PROC_FAIL)); }},
    {"cset block with a wrong member count", [](std::string& img) { set_code_word(img, 16, 3); }},
    {"string beyond the identifier area",
     [](std::string& img) { set_operand(img, OP_STRING_REF, identifier_room(img) - 4, 2); }},
    {"string length wrapping around", [](std::string& img) { set_operand(img, OP_STRING_REF, 0xFFFFFFFF); }},
    {"global index = global count", [](std::string& img) { set_operand(img, OP_GLOBAL_REF, 3); }},
    {"static index = static count", [](std::string& img) { set_operand(img, OP_STATIC_REF, 1); }},
    {"field number = field count", [](std::string& img) { set_operand(img, OP_FIELD_REF, 1); }},
    {"argument number = parameter count", [](std::string& img) { set_operand(img, OP_ARG_VAR, 2); }},
    {"local number = local count", [](std::string& img) { set_operand(img, OP_LOCAL_VAR, 1); }},
    {"negative call count", [](std::string& img) { set_operand(img, OP_CALL, 0x80000001); }},
    {"call count 65536", [](std::string& img) { set_operand(img, OP_CALL, 65536); }},
    {"negative list_build count", [](std::string& img) { set_operand(img, OP_LIST_BUILD, 0xFFFFFFFF); }},
    {"jump_addr outside the arena's code",
     [](std::string& img) { set_opcode(img, instr_at(img, OP_JUMP_REF), OP_JUMP_ADDR); }},
    {"frame_addr to address 0",
     [](std::string& img) {
       // The opcode has to change first, since set_operand looks the instruction up by the new
       // opcode.
       set_opcode(img, instr_at(img, OP_FRAME_REF), OP_FRAME_ADDR);
       set_operand(img, OP_FRAME_ADDR, 0);
     }},
    {"global_addr to address 8",
     [](std::string& img) {
       // The value 8 is neither zero nor off a word boundary, so a test for those two alone would
       // not refuse it.
       set_opcode(img, instr_at(img, OP_GLOBAL_REF), OP_GLOBAL_ADDR);
       set_operand(img, OP_GLOBAL_ADDR, 8);
     }},
    {"static_addr to the last address",
     [](std::string& img) {
       // Eight bytes on from here the address wraps to 0 in 32 bits, so a check that adds a size
       // before comparing could let it pass.
       set_opcode(img, instr_at(img, OP_STATIC_REF), OP_STATIC_ADDR);
       set_operand(img, OP_STATIC_ADDR, 0xFFFFFFF8);
     }},
    {"cset_addr to address 0",
     [](std::string& img) {
       set_opcode(img, instr_at(img, OP_CSET_REF), OP_CSET_ADDR);
       set_operand(img, OP_CSET_ADDR, 0);
     }},
    {"string_addr to address 0",
     [](std::string& img) {
       set_opcode(img, instr_at(img, OP_STRING_REF), OP_STRING_ADDR);
       set_operand(img, OP_STRING_ADDR, 0, 2);
     }},
    {"last instruction falls into the next block",
     [](std::string& img) { set_opcode(img, instr_at(img, OP_PROC_FAIL, 1), OP_NULL_CONST); }},
    {"last operand runs into the next block",
     [](std::string& img) { set_opcode(img, instr_at(img, OP_PROC_FAIL, 1), OP_INT_CONST); }},
};

TEST(StartupErrors, DamagedInstructionsAreBadIcode) {
  for (const Damage& d : kBadInstructions) {
    std::string img = fixtures()["instructions"];
    ASSERT_GT(img.size(), 108u);
    d.apply(img);
    ProcessResult r = run_case({d.label, {"bad"}, {}, {{"bad.tnx", img}}, {}, "", 1});
    EXPECT_EQ(r.err, kStartup + "bad: bad icode file\n") << d.label;
    EXPECT_EQ(r.status, 1) << d.label;
  }
}

// Unusual operands that are sound stay accepted: a keyword number outside
// the table (its run reports through the table's error entry), a cset whose
// members are not counted yet, a jump onto the opcode that does not exist,
// the largest counts.
const Damage kOddButSound[] = {
    {"undamaged", [](std::string&) {}},
    {"keyword number 1000", [](std::string& img) { set_operand(img, OP_KEYWORD_VALUE, 1000); }},
    {"cset members not counted", [](std::string& img) { set_code_word(img, 16, 0xFFFFFFFF); }},
    {"jump onto the missing opcode",
     [](std::string& img) { set_target(img, OP_JUMP_REF, instr_at(img, OP_JUMP_REF) + 6); }},
    {"call count 65535", [](std::string& img) { set_operand(img, OP_CALL, 65535); }},
    {"list_build count 0", [](std::string& img) { set_operand(img, OP_LIST_BUILD, 0); }},
};

TEST(StartupErrors, SoundInstructionsAreAccepted) {
  // The undamaged image comes first: if it were refused, the refusals in the test above would
  // prove nothing about their damage.
  for (const Damage& d : kOddButSound) {
    std::string img = fixtures()["instructions"];
    d.apply(img);
    ProcessResult r = run_case({d.label, {"ok"}, {}, {{"ok.tnx", img}}, {}, "", 0});
    expect_accepted(r, d.label);
  }
}

// What an instruction takes from the stack must be there above its frame
// wherever the code shows how much is: such code is refused at start-up.
// Where paths bring different heights (a loop that pushes) nothing is
// known, and the loop's own checks end the run instead.
TEST(StartupErrors, OperandsFromBelowTheirFrameAreBadIcode) {
  struct Program {
    const char* label;
    const char* body;  // the instructions of main
    const char* err;   // expected standard error after the start-up line; "": accepted
    int status;
  };
  // Values pushed before the innermost frame was opened do not count. In the first program two
  // values lie above the second frame while list_build asks for 8. In the third, call 1 needs its
  // argument and the called value, but only one value is there. The loop comes back to L0 with one
  // value where it first had none, so the height there is unknown, the code is let through and the
  // run ends later with status 1.
  const Program programs[] = {
      {"list_build takes more than its frame holds",
       "  frame_ref L1\n  null_const\n  null_const\n  frame_ref L2\n  null_const\n  one_const\n"
       "  list_build 8\n  suspend_from_frame\nL2:\n  proc_fail\nL1:\n  proc_fail\n",
       "bad icode file", 1},
      {"an operator without its result slot", "  frame_ref L2\nL2:\n  op 42\n  proc_fail\n",
       "bad icode file", 1},
      {"a call without the called value", "  frame_nolabel\n  one_const\n  call 1\n  proc_fail\n",
       "bad icode file", 1},
      {"a frame closed that was never opened", "  frame_close\n  proc_fail\n", "bad icode file", 1},
      {"copy_selector with nothing below the frame", "  frame_nolabel\n  copy_selector\n  proc_fail\n",
       "bad icode file", 1},
      {"operands that are there", "  frame_nolabel\n  null_const\n  one_const\n  one_const\n  op 30\n"
       "  frame_close\n  proc_fail\n", "", 0},
      {"a loop that pushes: the height is not known", "L0:\n  null_const\n  jump_ref L0\n", "", 1},
  };
  std::string dir = make_temp_dir("tarn-heights");
  for (const Program& p : programs) {
    std::string source = std::string(".proc main\n.line 1\n") + p.body + ".end\n";
    write_file(dir + "/p.tas", source);
    ProcessResult a = run_process({TARNC_BINARY, "-o", dir + "/p.tnx", dir + "/p.tas"}, {});
    // The programs are all assembled to the same p.tnx. Without this stop, one that does not
    // assemble could leave the previous program's file to be run in its place.
    ASSERT_EQ(a.status, 0) << p.label << ": " << a.err;
    ProcessResult r = run_case({p.label, {"p"}, {}, {{"p.tnx", read_file(dir + "/p.tnx")}}, {}, "", p.status});
    // An empty err marks code that passes the check. Such a run may still end in an error of its
    // own, as the loop does, so only the refusal text is ruled out.
    if (*p.err)
      EXPECT_EQ(r.err, kStartup + "p: " + p.err + "\n") << p.label;
    else
      EXPECT_EQ(r.err.find("bad icode file"), std::string::npos) << p.label << ": " << r.err;
    EXPECT_EQ(r.status, p.status) << p.label << ": " << r.err;
  }
}

// -e sends &errout to a file (name attached or separate), or with "-" to
// standard output.
TEST(StartupErrors, ErroutRedirection) {
  const std::string message = kStartup + "nofile: cannot open interpreter file\n";
  // The first list names its type so that the element type of the outer list can be deduced; the
  // second is then converted to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-elog", "nofile"}, {"-e", "log", "nofile"}}) {
    std::string dir;
    ProcessResult r = run_case({"-e file", args, {}, {}, {}, "", 1}, &dir);
    EXPECT_EQ(r.err, "");
    // The relative name log is resolved in the run's own directory, which run_case handed back
    // through dir.
    EXPECT_EQ(read_file(dir + "/log"), message);
    EXPECT_EQ(r.status, 1);
  }
  ProcessResult r = run_case({"-e -", {"-e", "-", "nofile"}, {}, {}, {}, "", 1});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
