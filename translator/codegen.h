// Code generation: the declarations and procedures of one parsed source
// file become icode assembly, with the source line of every generated line.
#pragma once
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembler.h"
#include "ast.h"
#include "resolve.h"

namespace tarn::source {

// Generated text with the source line of each of its lines.
struct Text {
  std::string text;
  std::vector<int> lines;

  void put(const std::string& s, int line) {
    text += s;
    text += '\n';
    lines.push_back(line);
  }
  void append(const Text& t) {
    text += t.text;
    lines.insert(lines.end(), t.lines.begin(), t.lines.end());
  }
};

// A name where a source file uses it.
struct NamePlace {
  std::string file;
  int line = 0;
  std::string name;
};

// What the generators of one translation share: the names of the whole
// program and the findings, of which the warnings are made once the whole
// program is known.
struct Context {
  ProgramNames names;
  std::vector<Diagnostic> errors;
  bool warn_undeclared = false;  // -u
  // With -u, the first use of each undeclared name of a procedure, and
  // the procedure's name.
  std::vector<std::pair<NamePlace, std::string>> first_undeclared;
  std::vector<NamePlace> undeclared_calls;     // calls of names undeclared where they are called
  std::vector<NamePlace> builtin_assignments;  // assignments to built-in functions
  std::set<std::string> assigned;              // the names given a value anywhere
};

// The assembly of the file's globals, records and procedures, in the order
// they are declared.
Text generate_file(Context& cx, const SourceFile& f);

}  // namespace tarn::source
