// What the translator tells the people who write Tarn: one message per
// mistake, at the token where the text stops making sense, saying what was
// expected there; and the warnings about calls of names that nothing
// defines and about assignments that replace a built-in function.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../translator/translate.h"
#include "process.h"

using namespace tarn_test;

namespace {

// Equality covers both members, so comparing two vectors of these checks the count, the order, the
// lines and the exact texts at once. The file name is left out because on_file checks it
// separately.
struct Said {
  int line;
  std::string message;
  bool operator==(const Said&) const = default;
};

// gtest finds this operator through the namespace of Said and prints both vectors with it when a
// comparison fails, instead of falling back to raw bytes.
std::ostream& operator<<(std::ostream& os, const Said& s) { return os << s.line << ": " << s.message; }

// The diagnostics on `file`, without its name.
std::vector<Said> on_file(const std::vector<tarn::Diagnostic>& ds, const std::string& file) {
  std::vector<Said> out;
  for (const tarn::Diagnostic& d : ds) {
    // A diagnostic on another file fails the test here but is still added below, since EXPECT does
    // not return; the caller's comparison then shows the whole list.
    EXPECT_EQ(d.file, file) << d.message;
    out.push_back({d.line, d.message});
  }
  return out;
}

// gtest builds a new fixture object for each TEST_F, so dir_ is made anew per test, while the
// cases inside one test share it and write their programs to the same prog.tn in turn.
class Messages : public ::testing::Test {
 protected:
  std::string dir_ = make_temp_dir("tarnc-messages");

  // The source goes through a real file because the translator is given names, not text. The
  // qualified call below is necessary: a plain translate would find this method itself.
  tarn::source::Translation translate(const std::string& source, tarn::source::TranslateSettings settings = {}) {
    write_file(dir_ + "/prog.tn", source);
    return tarn::source::translate({path()}, settings);
  }
  std::string path() const { return dir_ + "/prog.tn"; }
};

// Every error of each program, in order: one mistake gives one message.
TEST_F(Messages, EachMistakeGivesOneErrorAtTheTokenThatCannotGoOn) {
  struct Case {
    const char* what;
    std::string source;
    std::vector<Said> errors;
  };
  const Case cases[] = {
      {"a block after if without then",
       "procedure main()\n  x := 1\n  if x = 1 {\n    write(\"a\")\n    write(\"b\")\n  }\nend\n",
       {{3, "syntax error: expected 'then', found '{'"}}},
      {"a one-line block after if, with an else",
       "procedure main()\n  if x = 1 { write(1) } else { write(2) }\nend\n",
       {{2, "syntax error: expected 'then', found '{'"}}},
      {"a one-line block after if, alone on its line",
       "procedure main()\n  if x = 1 { write(1) }\n  write(2)\nend\n",
       {{2, "syntax error: expected 'then', found '{'"}}},
      {"a block after a parenthesized condition", "procedure main()\n  if (x = 1) {\n    write(1)\n  }\nend\n",
       {{2, "syntax error: expected 'then', found '{'"}}},
      {"blocks after if nested without then",
       "procedure main()\n  if a = 1 {\n    if b = 2 {\n      write(x)\n    }\n  }\nend\n",
       {{2, "syntax error: expected 'then', found '{'"}}},
      {"a block after case without of", "procedure main()\n  case x {\n    1: write(1)\n  }\nend\n",
       {{2, "syntax error: expected 'of', found '{'"}}},
      {"a block of two lines after while without do",
       "procedure main()\n  while x < 3 {\n    x +:= 1\n    write(x)\n  }\nend\n",
       {{2, "syntax error: expected 'do', found '{'"}}},
      {"a body after while without do", "procedure main()\n  while x < 3 write(x)\nend\n",
       {{2, "syntax error: expected 'do', found 'write'"}}},
      {"a body after until without do", "procedure main()\n  until x > 3 x +:= 1\nend\n",
       {{2, "syntax error: expected 'do', found 'x'"}}},
      {"then missing on the same line", "procedure main()\n  if x = 1 write(1)\nend\n",
       {{2, "syntax error: expected 'then', found 'write'"}}},
      {"then missing at the end of the line", "procedure main()\n  if x = 1\n    write(1)\n  y := 1 2\nend\n",
       {{2, "syntax error: expected 'then', found end of line"}}},
      {"a later mistake in the same procedure is not guessed at", "procedure main()\n  x := 1 2\n  y := 3 4\nend\n",
       {{2, "syntax error: expected ';' or end of line, found '2'"}}},
      {"unterminated string in a call", "procedure main()\n  write(\"abc)\n  x := 1\nend\n",
       {{2, "unterminated string literal"}}},
      {"unterminated cset in a call", "procedure main()\n  write(upto('abc, s))\n  y := 1\nend\n",
       {{2, "unterminated cset literal"}}},
      {"unterminated string at the end of the file", "procedure main()\n  x := \"abc",
       {{2, "unterminated string literal"}}},
      {"stray character", "procedure main()\n  x := 1 $ 2\nend\n", {{2, "invalid character '$'"}}},
      {"stray characters of one line", "procedure main()\n  x := 1 $ ` 2\nend\n", {{2, "invalid character '$'"}}},
      {"quotation marks of a word processor", "procedure main()\n  write(\xe2\x80\x9chi\xe2\x80\x9d)\nend\n",
       {{2, "invalid character '\xe2\x80\x9c' (U+201C)"}}},
      {"a byte that is no UTF-8 character", "procedure main()\n  x := 1 \xe9\nend\n", {{2, "invalid character \\xe9"}}},
      {"a byte-order mark past the start", "procedure main()\n\xef\xbb\xbf  x := 1\nend\n",
       {{2, "invalid character '\xef\xbb\xbf' (U+FEFF)"}}},
      {"missing commas, each in brackets the parse goes on after",
       "procedure main()\n  x := [1, 2 3]\n  write(1 2)\n  y := x[1 2]\n  f{a b}\nend\n",
       {{2, "syntax error: expected ',' or ']', found '3'"},
        {3, "syntax error: expected ',' or ')', found '2'"},
        {4, "syntax error: expected ',' or ']', found '2'"},
        {5, "syntax error: expected ',' or '}', found 'b'"}}},
      {"missing operand in parentheses, and a mistake after them",
       "procedure main()\n  x := (1 + ) * 2\n  break\n  y := 1 2\nend\n",
       {{2, "syntax error: expected an expression, found ')'"},
        {3, "'break' outside a loop"},
        {4, "syntax error: expected ';' or end of line, found '2'"}}},
      {"parenthesis left open at the end of the line", "procedure main()\n  x := (1 + 2\n  y := 3 4\nend\n",
       {{2, "syntax error: expected ')', found end of line"}}},
      {"parenthesis left open from an earlier line", "procedure main()\n  write(1,\n    2\n  y := 3\nend\n",
       {{3, "syntax error: expected ')' to close the '(' on line 2, found end of line"}}},
      {"parenthesis left open to the end of the procedure", "procedure main()\n  z := (\nend\n",
       {{3, "syntax error: expected ')' to close the '(' on line 2, found 'end'"}}},
      {"closing bracket of another kind", "procedure main()\n  x := [1, (2 ]\nend\n",
       {{2, "syntax error: expected ')', found ']'"}}},
      {"one parenthesis too many", "procedure main()\n  x := f(1))\n  y := 2\nend\n",
       {{2, "syntax error: found ')' without a matching '('"}}},
      {"one brace too many", "procedure main()\n  if x then {\n    y := 1\n  }}\nend\n",
       {{4, "syntax error: found '}' without a matching '{'"}}},
      {"brace left open to the end of the procedure", "procedure main()\n  while x do {\n    y := 1\nend\n",
       {{4, "syntax error: expected '}' to close the '{' on line 2, found 'end'"}}},
      {"brace left open to the end of the file", "procedure main()\n  while x do {\n    y := 1\n",
       {{4, "syntax error: expected '}' to close the '{' on line 2, found end of file"}}},
      {"case brace left open", "procedure main()\n  case x of {\n    1: write(1)\nend\n",
       {{4, "syntax error: expected '}' to close the '{' on line 2, found 'end'"}}},
      {"end missing at the end of the file", "procedure main()\n  x := 1\n",
       {{3, "missing 'end' of procedure 'main'"}}},
      {"end used to close a block; a later procedure is read anew",
       "procedure main()\n  if x then {\n    y := 1\n  end\n  z := 2\nend\nprocedure p()\n  q := 1 2\nend\n",
       {{4, "syntax error: expected '}' to close the '{' on line 2, found 'end'"},
        {8, "syntax error: expected ';' or end of line, found '2'"}}},
      {"unknown keyword, and a mistake after its call", "procedure main()\n  write(&foo)\n  x := 1 2\nend\n",
       {{2, "unknown keyword &foo"}, {3, "syntax error: expected ';' or end of line, found '2'"}}},
      {"reserved word as a local", "procedure main()\n  local next\nend\n",
       {{2, "syntax error: expected a variable name, found 'next' (a reserved word)"}}},
      {"reserved word assigned", "procedure main()\n  by := 1\nend\n",
       {{2, "syntax error: expected an expression, found 'by' (a reserved word)"}}},
      {"reserved word as a procedure name", "procedure end()\nend\nprocedure main()\nend\n",
       {{1, "syntax error: expected a procedure name, found 'end' (a reserved word)"}}},
      {"a value in a local declaration", "procedure main()\n  local x := 1\nend\n",
       {{2, "syntax error: expected ',' or end of line, found ':='"}}},
      {"missing comma between parameters", "procedure p(a b)\nend\nprocedure main()\nend\n",
       {{1, "syntax error: expected ',' or ')', found 'b'"}}},
      {"missing comma between globals", "global a b\nprocedure main()\nend\n",
       {{1, "syntax error: expected ',' or end of line, found 'b'"}}},
      // Valid programs whose braces after a condition are co-expression
      // arguments stay valid.
      {"co-expression call in conditions",
       "procedure main()\n  if f{1} then 2\n  case g{1, 2} of { 1: 2 }\n  every x := f{1}\n"
       "  if if a then b{c} else d then e\n  while f{1} do 2\nend\n",
       {}},
  };
  // Only errors are compared. Some programs call names such as f that nothing defines, and the
  // warnings this may bring are of no concern here.
  for (const Case& c : cases) {
    tarn::source::Translation t = translate(c.source);
    EXPECT_EQ(on_file(t.errors, path()), c.errors) << c.what;
  }
}

TEST_F(Messages, AByteOrderMarkAtTheStartIsSkipped) {
  // A hex escape in C++ takes in all hex digits that follow, so the third one ends here only
  // because 'p' is not a hex digit. A source starting with a letter from a to f would have to be
  // split into two literals.
  tarn::source::Translation t = translate("\xef\xbb\xbfprocedure main()\n  write(\"ok\")\nend\n");
  // The same three bytes further down a file are an error with U+FEFF in the table above; at the
  // very start they must leave neither an error nor a warning behind.
  EXPECT_EQ(on_file(t.errors, path()), std::vector<Said>{});
  EXPECT_EQ(on_file(t.warnings, path()), std::vector<Said>{});
}

TEST_F(Messages, WarningsAboutCallsOfUndefinedNamesAndReplacedFunctions) {
  // Only the case with 'link other' names this file. It defines helper and assigns shared, which
  // is enough for the calls of both in prog.tn to go without a warning, even though the assignment
  // is in another procedure of another file.
  write_file(dir_ + "/other.tn", "procedure helper()\nend\nprocedure assigns()\n  shared := 1\nend\n");
  struct Case {
    const char* what;
    std::string source;
    bool undeclared;  // -u
    bool quiet;       // -s
    std::vector<Said> warnings;
  };
  const std::string call = "procedure main()\n  upper(\"abc\")\nend\n";
  const Said never_defined{2, "'upper' is called but never defined"};
  const Case cases[] = {
      {"a call of a name defined nowhere", call, false, false, {never_defined}},
      {"-u adds no second warning at the call", call, true, false, {never_defined}},
      {"quiet silences it", call, false, true, {}},
      {"quiet keeps what -u asked for", call, true, true, {{2, "undeclared identifier 'upper' (a local of 'main')"}}},
      {"every call, in every form, once a line",
       "procedure main()\n  write(upper)\n  upper(1); upper(2)\n  upper{1}\n  upper ! [1]\nend\n", true, false,
       {{2, "undeclared identifier 'upper' (a local of 'main')"},
        {3, "'upper' is called but never defined"},
        {4, "'upper' is called but never defined"},
        {5, "'upper' is called but never defined"}}},
      {"names that are declared or assigned somewhere",
       "link other\nglobal g\nrecord r(a)\nprocedure main(p)\n  local l\n  static s\n  p(); l(); s(); g(); r(1)\n"
       "  helper(); shared(); v(); w(); x(); y()\n  v := 1\n  w :=: x\n  y +:= 1\n  image(1)\nend\n",
       false, false, {}},
      {"assignments to built-in functions",
       "procedure main()\n  write := 3\n  every put := 1 to 2\n  x :=: image\n  type +:= 1\n  reverse <- 1\nend\n",
       false, false,
       {{2, "assignment to 'write' replaces the built-in function for the whole program"},
        {3, "assignment to 'put' replaces the built-in function for the whole program"},
        {4, "assignment to 'image' replaces the built-in function for the whole program"},
        {5, "assignment to 'type' replaces the built-in function for the whole program"},
        {6, "assignment to 'reverse' replaces the built-in function for the whole program"}}},
      {"assignments to names that hide the built-in ones",
       "global write\nprocedure main()\n  write := 3\nend\nprocedure p(type)\n  local put\n  static image\n"
       "  put := type := image := 1\nend\n",
       false, false, {}},
      {"quiet silences assignments to built-in functions", "procedure main()\n  write := 3\nend\n", false, true, {}},
  };
  for (const Case& c : cases) {
    tarn::source::Translation t = translate(c.source, {c.undeclared, c.quiet});
    EXPECT_EQ(on_file(t.errors, path()), std::vector<Said>{}) << c.what;
    std::vector<Said> warnings;
    // The linked other.tn can have diagnostics of its own, which on_file would count as failures;
    // here they are passed over and only those on prog.tn are compared.
    for (const tarn::Diagnostic& d : t.warnings)
      if (d.file == path()) warnings.push_back({d.line, d.message});
    EXPECT_EQ(warnings, c.warnings) << c.what;
  }
}

// A declaration lost to an error could make the warnings false; -u warns
// all the same, as it did.
TEST_F(Messages, AProgramWithErrorsIsNotWarnedAboutCalls) {
  tarn::source::Translation t =
      translate("procedure main()\n  helper()\nend\nprocedure helper(a b)\nend\n", {true, false});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments;
  // the preprocessor respects parentheses but not braces.
  EXPECT_EQ(on_file(t.errors, path()), (std::vector<Said>{{4, "syntax error: expected ',' or ')', found 'b'"}}));
  // In a program without errors the same call under -u would get 'never defined' instead; here
  // that warning is held back and the -u message appears.
  EXPECT_EQ(on_file(t.warnings, path()),
            (std::vector<Said>{{2, "undeclared identifier 'helper' (a local of 'main')"}}));
}

// The built translator runs as a process here, which covers what the tests above cannot: the
// printed form of a warning, the exit status and the output file.
TEST(MessagesOfTarnc, WarningsLeaveTheTranslationAsItWas) {
  std::string dir = make_temp_dir("tarnc-messages");
  write_file(dir + "/prog.tn",
             "\xef\xbb\xbfprocedure main()\n  write(\"ok\")\nend\nprocedure unused()\n  upper(\"abc\")\nend\n");
  ProcessOptions options;
  options.cwd = dir;
  // With -x after the file name the translated program is also run, which is how its ok reaches
  // standard output. The name has no path, so the warning starts with plain prog.tn.
  ProcessResult r = run_process({TARNC_BINARY, "prog.tn", "-x"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "prog.tn:5: warning: 'upper' is called but never defined\n");
  EXPECT_EQ(r.out, "ok\n");
  struct stat st;
  // Zero from stat means that prog.tnx exists: a warning must not keep the translator from leaving
  // its output.
  EXPECT_EQ(stat((dir + "/prog.tnx").c_str(), &st), 0);
}

}  // namespace
