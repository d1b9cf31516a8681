// Code generation: the declarations and procedures of one parsed source
// file become icode assembly, with the source line of every generated line.
#pragma once
#include <string>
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

// What the generators of one translation share: the names of the whole
// program and the findings.
struct Context {
  ProgramNames names;
  std::vector<Diagnostic> errors, warnings;
  bool warn_undeclared = false;  // -u
};

// The assembly of the file's globals, records and procedures, in the order
// they are declared.
Text generate_file(Context& cx, const SourceFile& f);

}  // namespace tarn::source
