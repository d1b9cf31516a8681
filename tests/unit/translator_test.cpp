// The source translator of tarnc: diagnostics of malformed programs,
// linking of source files, the command-line options that concern source,
// and the code it chooses where the choice is not visible in a program's
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process.h"

using namespace tarn_test;

namespace {

// A failed stat counts as absence, whatever the reason. A directory would count as existing too,
// so callers pass the full path of the output file they mean.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the translator under test with cwd as its working directory, so tests can name files
// relatively and get diagnostics that begin with that same relative name. The entries of env are
// passed on to the child process.
ProcessResult tarnc(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {TARNC_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = cwd;
  options.env = env;
  // A TARNPATH in the environment of whoever runs the tests would change where linked files are
  // found. It is therefore removed by default, and the removal is dropped when the test passes a
  // TARNPATH of its own.
  options.unset = {"TARNPATH"};
  for (const auto& [k, v] : env)
    if (k == "TARNPATH") options.unset.clear();
  return run_process(argv, options);
}

// The line numbers of the diagnostics in standard error, in order.
std::vector<int> lines_of(const std::string& err, const std::string& file) {
  // Looks for "file:" and reads the number after it, so "bad.tn:12: ..." gives 12. The name may
  // also match at the end of a longer path. std::stoi throws if no number follows, so this suits
  // only files whose diagnostics carry a line.
  std::vector<int> lines;
  size_t at = 0;
  while ((at = err.find(file + ":", at)) != std::string::npos) {
    at += file.size() + 1;
    lines.push_back(std::stoi(err.substr(at)));
    // Continuing at the newline yields at most one number per line of output, even if the message
    // repeats the file name. Without a final newline, at becomes npos, the next find fails and the
    // loop ends.
    at = err.find('\n', at);
  }
  return lines;
}

TEST(TranslatorErrors, EachMalformedProgramIsReportedAtItsLine) {
  struct Case {
    const char* what;
    std::string source;
    int line;
    const char* message;  // a part of the diagnostic
  };
  const Case cases[] = {
      {"bad radix digit", "procedure main()\n  x := 2r102\nend\n", 2, "bad digit '2'"},
      {"radix out of range", "procedure main()\n\n  x := 37r1\nend\n", 3, "bad radix"},
      {"unterminated string", "procedure main()\n  write(\"abc)\nend\n", 2, "unterminated string"},
      {"unterminated cset", "procedure main()\n  x := 'abc\n  y := 1\nend\n", 2, "unterminated cset"},
      {"malformed number", "procedure main()\n  x := 12ab\nend\n", 2, "malformed number 12ab"},
      {"real beyond the real range", "procedure main()\n  x := 2.0\n  y := 1e400\nend\n", 3,
       "real literal out of range"},
      {"real of 310 digits of magnitude", "procedure main()\n  x := 10.0e308\nend\n", 2, "real literal out of range"},
      {"parentheses nested past the limit",
       "procedure main()\n  x := 1\n  x := " + std::string(10001, '(') + "1" + std::string(10001, ')') + "\nend\n", 3,
       "expression nested too deeply"},
      {"a sum of more terms than the nesting limit",
       [] {
         std::string s = "procedure main()\n  x := 1";
         for (int i = 0; i < 50000; ++i) s += " + 1";
         return s + "\nend\n";
       }(),
       2, "expression nested too deeply"},
      {"identifier longer than the code area", "procedure main()\n  x" + std::string(70000, 'a') + " := 1\nend\n",
       2, "identifier too long"},
      {"string longer than the code area", "procedure main()\n\n  x := \"" + std::string(70000, 'a') + "\"\nend\n",
       3, "string literal too long"},
      {"integer longer than the code area", "procedure main()\n  x := " + std::string(70000, '7') + "\nend\n", 2,
       "integer literal too long"},
      {"unknown keyword", "procedure main()\n  x := 1\n  write(&nosuch)\nend\n", 3, "unknown keyword &nosuch"},
      {"stray character", "procedure main()\n  x := 1 $ 2\nend\n", 2, "invalid character '$'"},
      {"missing then", "procedure main()\n  if 1\n    2\nend\n", 2, "expected 'then', found end of line"},
      {"missing operand", "procedure main()\n  x := (1 + )\nend\n", 2, "expected an expression, found ')'"},
      {"unclosed call", "procedure main()\n  write(1, 2\n  x := 1\nend\n", 2, "expected ')', found end of line"},
      {"missing end", "procedure main()\n  x := 1\nprocedure p()\nend\n", 3, "missing 'end' of procedure 'main'"},
      {"end of file in a procedure", "procedure main()\n  x := 1\n", 3, "missing 'end'"},
      {"statement outside a procedure", "x := 1\nprocedure main()\nend\n", 1, "expected a declaration"},
      {"local after the body", "procedure main()\n  x := 1\n  local y\nend\n", 3, "'local' declaration after"},
      {"second initial", "procedure main()\n  initial 1\n  initial 2\nend\n", 3, "second 'initial'"},
      {"list parameter not last", "procedure main(a[], b)\nend\n", 1, "after the list parameter"},
      {"break outside a loop", "procedure main()\n  if 1 then\n    break\nend\n", 3, "'break' outside a loop"},
      {"next outside a loop", "procedure main()\n  next\nend\n", 2, "'next' outside a loop"},
      {"break across create", "procedure main()\n  while 1 do\n    x := create break\nend\n", 3,
       "'break' cannot leave a create expression"},
      {"next across create", "procedure main()\n  every 1 to 2 do {\n    x := create next\n  }\nend\n", 3,
       "'next' cannot leave a create expression"},
      {"duplicate procedure", "procedure main()\nend\nprocedure main()\nend\n", 3, "duplicate declaration of 'main'"},
      {"global and record", "global pt\n\nrecord pt(x)\nprocedure main()\nend\n", 3, "duplicate declaration of 'pt'"},
      {"reserved word as a field", "record item(key, next)\nprocedure main()\n  write(item(1).key)\nend\n", 1,
       "expected a field name, found 'next'"},
      {"duplicate field", "record pt(x, y, x)\nprocedure main()\nend\n", 1, "duplicate field 'x'"},
      {"duplicate parameter", "procedure main()\nend\nprocedure p(a, a)\nend\n", 3, "duplicate parameter 'a'"},
      {"local as parameter", "procedure main(a)\n  local b\n  local a\nend\n", 3, "duplicate name 'a'"},
      {"static as local", "procedure main()\n  local s\n  static s\nend\n", 3, "duplicate name 's'"},
      {"unknown field", "record pt(x)\nprocedure main()\n  p := pt(1)\n  write(p.y)\nend\n", 4,
       "no record has a field named 'y'"},
      {"missing main", "procedure start()\nend\n", 1, "no procedure 'main'"},
      {"main is a global", "global main\nprocedure p()\nend\n", 1, "'main' must be a procedure"},
      {"link not found", "link nowhere\nprocedure main()\nend\n", 1, "cannot find the linked file 'nowhere.tn'"},
  };
  // The cases share one directory and overwrite the same bad.tn. No case may leave a bad.tnx
  // behind, because the check for its absence would then fail for the cases after it as well.
  std::string dir = make_temp_dir("tarnc-errors");
  for (const Case& c : cases) {
    write_file(dir + "/bad.tn", c.source);
    ProcessResult r = tarnc({"bad.tn"}, dir);
    EXPECT_EQ(r.status, 1) << c.what;
    // The first diagnostic is the fault itself; any others follow from it
    // on the same line.
    std::vector<int> lines = lines_of(r.err, "bad.tn");
    // This has to be an ASSERT because lines[0] is read next. It leaves the whole test, so the
    // cases after a failing one here are not run.
    ASSERT_FALSE(lines.empty()) << c.what << ": " << r.err;
    EXPECT_EQ(lines[0], c.line) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(exists(dir + "/bad.tnx")) << c.what << ": no icode file on error";
  }
}

TEST(TranslatorErrors, EveryErrorOfARunIsReported) {
  std::string dir = make_temp_dir("tarnc-errors");
  // Errors of every stage; the parser goes on after the parenthesis around
  // its error and at the next declaration.
  write_file(dir + "/many.tn",
             "procedure main()\n"
             "  x := 16rZZZG\n"  // 2: bad digit
             "  y := (1 +\n"     // 3-4: missing operand, found ')'
             "  )\n"
             "  break\n"         // 5: outside a loop
             "  z := p.nofield\n"  // 6
             "end\n"
             "procedure main()\n"  // 8: duplicate
             "  if then 1\n"       // 9: syntax
             "end\n");
  // other.tn is deliberately never written. The unreadable file must be reported without keeping
  // the errors of many.tn from being found in the same run.
  ProcessResult r = tarnc({"many.tn", "other.tn"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("other.tn: cannot read the file"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(r.err, "many.tn"), (std::vector<int>{2, 4, 5, 6, 8, 9})) << r.err;
}

TEST(TranslatorErrors, ProgramTooLarge) {
  std::string dir = make_temp_dir("tarnc-large");
  std::string src = "procedure main()\n";
  for (int i = 0; i < 4000; ++i) src += "  x := x + " + std::to_string(i) + "\n";
  src += "end\n";
  write_file(dir + "/big.tn", src);
  ProcessResult r = tarnc({"big.tn"}, dir);
  EXPECT_EQ(r.status, 1);
  // Reported at the source line whose code crosses the limit.
  std::vector<int> lines = lines_of(r.err, "big.tn");
  // Exactly one diagnostic: the statements after the crossing must not repeat the error.
  ASSERT_EQ(lines.size(), 1u) << r.err;
  // The exact line depends on how much code a statement takes, so only a window is checked. The
  // upper bound lies before the end of the source, which rules out a report made only once the
  // whole file has been read.
  EXPECT_GT(lines[0], 1000);
  EXPECT_LT(lines[0], 4000);
  EXPECT_NE(r.err.find("program too large"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir + "/big.tnx"));
}

// Nesting up to the limit translates: the translator's own recursion must
// not give out first.
TEST(TranslatorErrors, DeepNestingWithinTheLimitTranslates) {
  std::string dir = make_temp_dir("tarnc-deep");
  // Two kinds of nesting are tried: 9000 parentheses around an operand, against the 10001 that are
  // rejected above, and then 2000 'if' expressions, each inside the previous one, on a single
  // line.
  std::string src = "procedure main()\n  write(" + std::string(9000, '(') + "7" + std::string(9000, ')') + ")\n  ";
  for (int i = 0; i < 2000; ++i) src += "if 1 then ";
  src += "write(8)\nend\n";
  write_file(dir + "/deep.tn", src);
  // With -x the program is also run, so the output shows that the deeply nested code was generated
  // correctly and not merely accepted.
  ProcessResult r = tarnc({"deep.tn", "-x"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7\n8\n");
}

TEST(TranslatorLinking, LinkedFilesAreFoundNextToTheLinkerThenOnTarnpath) {
  // main.tn finds helper and sub/deep beside itself in src. shared lies in lib2 and again in lib,
  // so those two can be reached only through TARNPATH, again even when the file that links it is
  // itself in lib2.
  std::string dir = make_temp_dir("tarnc-link");
  mkdir((dir + "/src").c_str(), 0755);
  mkdir((dir + "/lib").c_str(), 0755);
  mkdir((dir + "/lib2").c_str(), 0755);
  write_file(dir + "/src/main.tn",
             "link helper, \"sub/deep\"\nlink shared\n"
             "procedure main()\n  write(helper(), deep(), shared(), again())\nend\n");
  write_file(dir + "/src/helper.tn", "link shared\nprocedure helper()\n  return \"h\"\nend\n");
  mkdir((dir + "/src/sub").c_str(), 0755);
  write_file(dir + "/src/sub/deep.tn", "procedure deep()\n  return \"d\"\nend\n");
  // shared is linked twice but only once in the program.
  write_file(dir + "/lib2/shared.tn",
             "link again\nprocedure shared()\n  return \"s\"\nend\n");
  write_file(dir + "/lib/again.tn", "procedure again()\n  return \"a\"\nend\n");

  // The working directory is the parent of src, so helper.tn and sub/deep.tn are found relative to
  // the linking file and not to the working directory.
  ProcessResult r = tarnc({"src/main.tn", "-x"}, dir);
  EXPECT_EQ(r.status, 1) << "shared.tn is only on TARNPATH";
  // Each link to the missing file is reported at its own place, the ones in main.tn before those
  // in helper.tn. again is not mentioned, since only shared.tn links it and that file was never
  // read.
  EXPECT_EQ(r.err, "src/main.tn:2: cannot find the linked file 'shared.tn'\n"
                   "src/helper.tn:1: cannot find the linked file 'shared.tn'\n");

  // The path mixes a space and a colon as separators and ends in a directory that does not exist,
  // which must be passed over silently.
  r = tarnc({"src/main.tn", "-x"}, dir, {{"TARNPATH", dir + "/lib " + dir + "/lib2:/nonexistent"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // One letter per procedure, in the order of the arguments of write: helper, deep, shared, again.
  EXPECT_EQ(r.out, "hdsa\n");

  // An error in a linked file names that file as it was found.
  write_file(dir + "/lib/again.tn", "procedure again()\n  return (\nend\n");
  r = tarnc({"src/main.tn"}, dir, {{"TARNPATH", dir + "/lib:" + dir + "/lib2"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir + "/lib/again.tn:3: syntax error"), std::string::npos) << r.err;
}

TEST(TranslatorLinking, SourceAndAssemblyLinkTogether) {
  std::string dir = make_temp_dir("tarnc-mixed");
  write_file(dir + "/prog.tn",
             "record pt(x, y)\nprocedure main()\n  write(addfive(pt(10, 2)))\nend\n");
  write_file(dir + "/part.tas",
             ".proc addfive p\n  null_const\n  null_const\n  arg_var p\n  field_ref x\n"
             "  int_const 5\n  op plus\n  proc_return\n.end\n");
  // The assembly refers to field x of a record that only prog.tn declares. With part.tas first,
  // the field is used before its declaration is seen, and the result must still be 10 + 5 = 15.
  for (const auto& order : {std::vector<std::string>{"prog.tn", "part.tas"}, {"part.tas", "prog.tn"}}) {
    std::vector<std::string> args = order;
    args.push_back("-x");
    ProcessResult r = tarnc(args, dir);
    EXPECT_EQ(r.status, 0) << order[0] << " first: " << r.err;
    EXPECT_EQ(r.out, "15\n") << order[0] << " first";
  }
  // A name declared in both is a duplicate.
  write_file(dir + "/clash.tn", "procedure addfive()\nend\nprocedure main()\nend\n");
  // clash.tn comes first on the command line, yet the duplicate is reported at its declaration in
  // the source file.
  ProcessResult r = tarnc({"clash.tn", "part.tas"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("clash.tn:1: duplicate declaration of 'addfive'"), std::string::npos) << r.err;
}

TEST(TranslatorCommandLine, OutputsAndOptions) {
  std::string dir = make_temp_dir("tarnc-options");
  write_file(dir + "/prog.tn", "procedure main(args)\n  write(*args, args[1])\n  u := 1\n  w := u\nend\n");

  ProcessResult r = tarnc({"prog.tn"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // u and w are undeclared in prog.tn, and without -u that must pass without a word.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir + "/prog.tnx"));

  // What follows -x goes to the program and not to the translator: *args is 2 and args[1] is "a",
  // which are written together as "2a".
  r = tarnc({"-o", "named.tnx", "prog.tn", "-x", "a", "b"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2a\n");
  EXPECT_TRUE(exists(dir + "/named.tnx"));

  // -u warns once per undeclared name, at its first use.
  r = tarnc({"-u", "-o", "u.tnx", "prog.tn"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "prog.tn:3: warning: undeclared identifier 'u' (a local of 'main')\n"
            "prog.tn:4: warning: undeclared identifier 'w' (a local of 'main')\n");

  // -t sets the initial trace in the header.
  r = tarnc({"-t", "-o", "t.tnx", "prog.tn"}, dir);
  EXPECT_EQ(r.status, 0);
  std::string icode = read_file(dir + "/t.tnx");
  // Guards the substr below, which throws if the file is shorter than its start offset. The four
  // bytes from offset 4 must all be 0xff, which is -1 as a 32-bit two's complement integer.
  ASSERT_GE(icode.size(), 8u);
  EXPECT_EQ(icode.substr(4, 4), std::string(4, '\xff'));

  // -S writes the assembly instead of the icode, and it assembles to the
  // same file.
  r = tarnc({"-S", "-o", "listing.tas", "prog.tn"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir + "/listing.tas"));
  r = tarnc({"-o", "again.tnx", "listing.tas"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // Compares with the prog.tnx written by the first run of this test, so that run must stay ahead
  // of this step and prog.tn must not change in between.
  EXPECT_EQ(read_file(dir + "/again.tnx"), read_file(dir + "/prog.tnx"));
  // Without -o the listing is named after its input, here listing.tas itself, so the run has to be
  // refused.
  r = tarnc({"-S", "listing.tas"}, dir);
  EXPECT_EQ(r.status, 1) << "the listing would replace its input";
}

// Code choices that a program's output cannot show.
TEST(TranslatorCode, LiteralsAndLinesInTheAssembly) {
  std::string dir = make_temp_dir("tarnc-code");
  write_file(dir + "/lit.tn",
             "procedure main()\n"
             "  a := 2147483647\n"
             "  b := 2147483648\n"
             "  c := 16r7FFFFFFE\n"
             "  d := 16r80000000\n"
             "  e := 9e308\n"
             "  f := &fail\n"
             "end\n");
  ProcessResult r = tarnc({"-S", "lit.tn"}, dir);
  // The listing read below exists only if this run succeeded. Without -o it is named lit.tas after
  // the source.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string tas = read_file(dir + "/lit.tas");
  // Each text must occur somewhere in the listing; neither position nor order is checked. The
  // literals differ in value so that one cannot satisfy another's check: 16r7FFFFFFE is
  // 2147483646, one less than the decimal literal. 9e308 is beyond the largest double but
  // accepted, unlike the 10.0e308 rejected above.
  struct Want {
    const char* what;
    const char* text;
  } wants[] = {
      {"largest small integer", "  int_const 2147483647\n"},
      {"large decimal: its text, converted at run time",
       "  null_const\n  string_ref \"2147483648\"\n  op 23\n"},
      {"small radix literal", "  int_const 2147483646\n"},
      {"large radix literal keeps its form", "  string_ref \"16r80000000\"\n  op 23\n"},
      {"a real past the largest, as its text converts at run time", "  real_ref 1.7976931348623157e+308\n"},
      {"&fail", "  local_var f\n  fail_now\n"},
      {"lines of statements", ".line 6\n"},
  };
  for (const Want& w : wants) EXPECT_NE(tas.find(w.text), std::string::npos) << w.what << "\n" << tas;
  // The listing must also be valid input to the assembler, including the literals kept as text.
  r = tarnc({"lit.tas", "-o", "lit.tnx"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
