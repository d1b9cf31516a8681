// Translation of a program: reads the inputs and the files they link,
// declares the top-level names of every file, checks for main, and puts
// the generated assembly of the source files and the assembly inputs in
// link order.
#include "translate.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <sys/stat.h>

#include "codegen.h"
#include "lexer.h"
#include "parser.h"
#include "resolve.h"

namespace tarn::source {

namespace {

// One input of the link.
struct Unit {
  bool source = false;
  SourceFile file;          // source
  AssemblySource assembly;  // assembly
};

// The files of one translation: the inputs in order, then the files they
// link.
struct Inputs {
  std::vector<Unit> units;
  std::set<std::string> loaded;         // identities of the source files read
  std::vector<std::string> file_order;  // every file named, for ordering diagnostics
  bool any_source = false;
};

// The same file named by two paths is read once.
std::string identity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return path;
}

void load_source(Context& cx, Inputs& in, const std::string& path) {
  Unit u;
  u.source = true;
  std::string text;
  if (!read_whole(path, text)) {
    cx.errors.push_back({path, 0, "cannot read the file"});
    return;
  }
  std::vector<Token> tokens = lex(path, text, cx.errors);
  parse(path, tokens, u.file, cx.errors);
  in.units.push_back(std::move(u));
}

void load_assembly(Context& cx, Inputs& in, const std::string& path) {
  Unit u;
  u.assembly.name = path;
  if (!read_whole(path, u.assembly.text)) {
    cx.errors.push_back({path, 0, "cannot read the file"});
    return;
  }
  in.units.push_back(std::move(u));
}

void read_inputs(Context& cx, Inputs& in, const std::vector<std::string>& inputs, bool all_source) {
  for (const std::string& path : inputs) {
    in.file_order.push_back(path);
    if (path.ends_with(".tn") || (all_source && !path.ends_with(".tas"))) {
      in.any_source = true;
      if (in.loaded.insert(identity(path)).second) load_source(cx, in, path);
    } else if (path.ends_with(".tas")) {
      load_assembly(cx, in, path);
    } else {
      cx.errors.push_back({path, 0, "not a source file (.tn) or an assembly file (.tas)"});
    }
  }
}

// Linked files join the link after the inputs, each once; the files they
// link join after them.
void read_linked(Context& cx, Inputs& in) {
  for (size_t i = 0; i < in.units.size(); ++i) {
    if (!in.units[i].source) continue;
    // Copies, since loading a file moves the units.
    std::vector<LinkRef> links = in.units[i].file.links;
    std::string from = in.units[i].file.name;
    for (const LinkRef& l : links) {
      std::string path = find_linked(from, l.name);
      if (path.empty()) {
        cx.errors.push_back({from, l.line, "cannot find the linked file '" + l.name + ".tn'"});
        continue;
      }
      if (!in.loaded.insert(identity(path)).second) continue;
      in.file_order.push_back(path);
      load_source(cx, in, path);
    }
  }
}

void declare(Context& cx, const std::string& name, char kind, const std::string& file, int line) {
  auto [it, fresh] = cx.names.globals.emplace(name, TopName{kind, file, line});
  if (!fresh && kind != 'a')
    cx.errors.push_back({file, line, "duplicate declaration of '" + name + "' (also declared at " +
                                         it->second.file + ":" + std::to_string(it->second.line) + ")"});
}

void declare_record(Context& cx, const std::string& file, const Record& r) {
  declare(cx, r.name, 'r', file, r.line);
  cx.names.fields.insert(r.fields.begin(), r.fields.end());
  // Each field is reported once for every earlier field of its name.
  std::unordered_map<std::string, int> declared;
  for (const std::string& f : r.fields)
    for (int earlier = declared[f]++; earlier > 0; --earlier)
      cx.errors.push_back({file, r.line, "duplicate field '" + f + "' in record '" + r.name + "'"});
}

void declare_source(Context& cx, const SourceFile& f) {
  for (auto [kind, index] : f.order) {
    if (kind == 'p') declare(cx, f.procedures[index].name, 'p', f.name, f.procedures[index].line);
    if (kind == 'g') declare(cx, f.globals[index].name, 'g', f.name, f.globals[index].line);
    if (kind == 'r') declare_record(cx, f.name, f.records[index]);
  }
}

// Declares what the assembly declares; true when it has a procedure main.
bool declare_assembly(Context& cx, const AssemblySource& a) {
  AssemblyNames an = scan_assembly(a.text);
  for (const auto& [n, line] : an.globals) {
    auto it = cx.names.globals.find(n);
    if (it != cx.names.globals.end() && it->second.kind != 'a')
      cx.errors.push_back({it->second.file, it->second.line,
                           "duplicate declaration of '" + n + "' (also declared at " + a.name + ":" +
                               std::to_string(line) + ")"});
    cx.names.globals.emplace(n, TopName{'a', a.name, line});
  }
  cx.names.fields.insert(an.fields.begin(), an.fields.end());
  return std::find(an.procedures.begin(), an.procedures.end(), "main") != an.procedures.end();
}

// The top-level names of every file; true when some assembly has a
// procedure main.
bool declare_names(Context& cx, const Inputs& in) {
  bool main_in_assembly = false;
  for (const Unit& u : in.units) {
    if (u.source)
      declare_source(cx, u.file);
    else if (declare_assembly(cx, u.assembly))
      main_in_assembly = true;
  }
  return main_in_assembly;
}

std::string first_source(const Inputs& in, const std::vector<std::string>& inputs) {
  for (const Unit& u : in.units)
    if (u.source) return u.file.name;
  return inputs.front();
}

// Reports a missing main or one that is not a procedure. True when main is
// a procedure, which is then the first global.
bool check_main(Context& cx, const Inputs& in, const std::vector<std::string>& inputs, bool main_in_assembly) {
  auto found = cx.names.globals.find("main");
  if (found == cx.names.globals.end()) {
    // A procedure main that did not parse is not reported missing.
    if (cx.errors.empty()) cx.errors.push_back({first_source(in, inputs), 1, "the program has no procedure 'main'"});
    return false;
  }
  const TopName& main = found->second;
  if (main.kind == 'g' || main.kind == 'r') cx.errors.push_back({main.file, main.line, "'main' must be a procedure"});
  return main.kind == 'p' || main_in_assembly;
}

// The generated text of each source file, and each assembly input as it
// is, in link order.
void generate(Context& cx, Inputs& in, Translation& result) {
  for (Unit& u : in.units) {
    if (!u.source) {
      result.sources.push_back(std::move(u.assembly));
      continue;
    }
    const SourceFile& f = u.file;
    Text out = generate_file(cx, f);
    auto& origins = result.origins[f.name];
    for (int line : out.lines) origins.push_back({f.name, line});
    result.sources.push_back({f.name, std::move(out.text)});
  }
}

// Each built-in function the program names is a global of its own.
void add_builtins(const Context& cx, Translation& result) {
  std::string builtins;
  for (const std::string& b : cx.names.builtins_used) builtins += ".builtin " + b + "\n";
  if (!builtins.empty()) result.sources.push_back({"<built-ins>", builtins});
}

// With -u, each undeclared name of a procedure at its first use. Unless
// quiet, each call of a name that nothing declares and nothing assigns,
// which fails when it runs, and each assignment that replaces a built-in
// function for every procedure; these only for a program without errors,
// where no declaration can have been lost to one. A place of both kinds is
// told about as a call.
std::vector<Diagnostic> warnings(const Context& cx, const TranslateSettings& settings) {
  std::vector<Diagnostic> out;
  std::set<std::tuple<std::string, int, std::string>> called;
  if (!settings.quiet && cx.errors.empty()) {
    for (const NamePlace& c : cx.undeclared_calls) {
      if (cx.assigned.count(c.name)) continue;
      out.push_back({c.file, c.line, "'" + c.name + "' is called but never defined"});
      called.insert({c.file, c.line, c.name});
    }
    for (const NamePlace& a : cx.builtin_assignments)
      out.push_back(
          {a.file, a.line, "assignment to '" + a.name + "' replaces the built-in function for the whole program"});
  }
  for (const auto& [u, procedure] : cx.first_undeclared)
    if (!called.count({u.file, u.line, u.name}))
      out.push_back({u.file, u.line, "undeclared identifier '" + u.name + "' (a local of '" + procedure + "')"});
  return out;
}

void sort_diagnostics(std::vector<Diagnostic>& ds, const std::vector<std::string>& file_order) {
  auto rank = [&](const std::string& f) {
    auto it = std::find(file_order.begin(), file_order.end(), f);
    return it - file_order.begin();
  };
  std::stable_sort(ds.begin(), ds.end(), [&](const Diagnostic& a, const Diagnostic& b) {
    auto ra = rank(a.file), rb = rank(b.file);
    return ra != rb ? ra < rb : a.line < b.line;
  });
  // The same fault found twice on a line is reported once.
  auto same = [](const Diagnostic& a, const Diagnostic& b) {
    return a.file == b.file && a.line == b.line && a.message == b.message;
  };
  ds.erase(std::unique(ds.begin(), ds.end(), same), ds.end());
}

}  // namespace

Translation translate(const std::vector<std::string>& inputs, const TranslateSettings& settings) {
  Translation result;
  Context cx;
  cx.warn_undeclared = settings.warn_undeclared;
  Inputs in;
  read_inputs(cx, in, inputs, settings.all_source);
  read_linked(cx, in);
  if (!in.any_source) {
    // Assembly alone is linked as it is written.
    for (Unit& u : in.units) result.sources.push_back(std::move(u.assembly));
    result.errors = std::move(cx.errors);
    return result;
  }
  bool main_in_assembly = declare_names(cx, in);
  if (check_main(cx, in, inputs, main_in_assembly)) result.sources.push_back({"<main>", ".global main proc\n"});
  generate(cx, in, result);
  add_builtins(cx, result);
  result.warnings = warnings(cx, settings);
  sort_diagnostics(cx.errors, in.file_order);
  sort_diagnostics(result.warnings, in.file_order);
  result.errors = std::move(cx.errors);
  return result;
}

void map_to_source(const Translation& t, std::vector<Diagnostic>& diagnostics) {
  for (Diagnostic& d : diagnostics) {
    auto it = t.origins.find(d.file);
    if (it == t.origins.end() || d.line < 1 || size_t(d.line) > it->second.size()) continue;
    const auto& [file, line] = it->second[size_t(d.line) - 1];
    d.file = file;
    d.line = line;
  }
}

}  // namespace tarn::source
