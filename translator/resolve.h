// Names of a Tarn program: the top-level declarations of all its files,
// the built-in functions, the record fields, the scope of a procedure, and
// where `link` finds the files it names.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ast.h"

namespace tarn::source {

// Whether `name` is a built-in function the interpreter binds by name.
bool is_builtin(const std::string& name);

// A top-level name and where it was first declared.
struct TopName {
  char kind = 'g';  // 'g' global variable, 'p' procedure, 'r' record, 'a' declared by assembly
  std::string file;
  int line = 0;
};

// The names every procedure of the program sees.
struct ProgramNames {
  std::map<std::string, TopName> globals;
  std::set<std::string> fields;
  std::set<std::string> builtins_used;  // named somewhere and not hidden by a global
};

// What an identifier inside a procedure stands for.
enum class NameKind { Argument, Local, Static, Global, Builtin, Undeclared };

// The names of one procedure, in the order in which they are looked up.
class Scope {
 public:
  Scope(const Procedure& proc, ProgramNames& program);
  // Looks the name up; an undeclared one becomes a local of the procedure
  // (`first` tells whether this is its first use).
  NameKind lookup(const std::string& name, bool* first = nullptr);
  // Locals as declared, then the undeclared ones in order of first use.
  std::vector<std::string> locals() const;

 private:
  const Procedure& proc_;
  ProgramNames& program_;
  std::set<std::string> params_, locals_, statics_, undeclared_;
  std::vector<std::string> undeclared_order_;
};

// The file that `link name` in `linking_file` refers to: NAME.tn in the
// linking file's directory, then in each directory of TARNPATH (separated
// by blanks or colons). Empty when there is none.
std::string find_linked(const std::string& linking_file, const std::string& name);

// The names that a piece of assembly declares at the top level (.proc,
// .global, .record, .builtin) with their lines, and the record fields.
struct AssemblyNames {
  std::vector<std::pair<std::string, int>> globals;
  std::vector<std::string> fields;
  std::vector<std::string> procedures;
};
AssemblyNames scan_assembly(const std::string& text);

}  // namespace tarn::source
