// Name resolution of Tarn source and the search for linked files.
#include "resolve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string_view>

namespace tarn::source {

namespace {

// The built-in functions the interpreter binds by name, in byte order.
constexpr std::string_view BUILTINS[] = {
#define BUILTIN(name, parameters, undereferenced, generator, routine) name,
#include "builtins.def"
#undef BUILTIN
};
// is_builtin() does a binary search, which needs sorted input; an entry out of byte order in
// builtins.def stops the build here.
static_assert(std::is_sorted(std::begin(BUILTINS), std::end(BUILTINS)));

// stat() follows symbolic links, so a link to a regular file counts, while a directory of that
// name does not.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool is_builtin(const std::string& name) {
  return std::binary_search(std::begin(BUILTINS), std::end(BUILTINS), std::string_view(name));
}

Scope::Scope(const Procedure& proc, ProgramNames& program) : proc_(proc), program_(program) {
  params_.insert(proc.params.begin(), proc.params.end());
  for (const auto& [n, line] : proc.locals) locals_.insert(n);
  for (const auto& [n, line] : proc.statics) statics_.insert(n);
}

// The order of the tests is the shadowing rule: a parameter hides a local, and a global hides a
// built-in. A built-in is recorded as used only when nothing nearer has taken its name.
NameKind Scope::lookup(const std::string& name, bool* first) {
  if (first) *first = false;
  if (params_.count(name)) return NameKind::Argument;
  if (locals_.count(name)) return NameKind::Local;
  if (statics_.count(name)) return NameKind::Static;
  if (program_.globals.count(name)) return NameKind::Global;
  if (is_builtin(name)) {
    program_.builtins_used.insert(name);
    return NameKind::Builtin;
  }
  // insert() reports true only for a new name, so `first` is set once per name in this scope and
  // the order list gets no duplicates.
  if (undeclared_.insert(name).second) {
    undeclared_order_.push_back(name);
    if (first) *first = true;
  }
  return NameKind::Undeclared;
}

// Declared locals come first, then undeclared names in the order lookup() met them. The list can
// grow with each lookup, so it is complete only after the last one.
std::vector<std::string> Scope::locals() const {
  std::vector<std::string> out;
  for (const auto& [n, line] : proc_.locals) out.push_back(n);
  out.insert(out.end(), undeclared_order_.begin(), undeclared_order_.end());
  return out;
}

// Returns the first match, or an empty string if there is none. An absolute name is tried only as
// it stands; others are tried beside the linking file, then along TARNPATH in order.
std::string find_linked(const std::string& linking_file, const std::string& name) {
  std::string file = name.ends_with(".tn") ? name : name + ".tn";
  if (!file.empty() && file[0] == '/') return file_exists(file) ? file : "";
  std::vector<std::string> dirs;
  size_t slash = linking_file.rfind('/');
  // The slash is kept so that the name can be appended directly: "lib/a.tn" gives "lib/", and
  // "a.tn" gives "", the current directory.
  dirs.push_back(slash == std::string::npos ? "" : linking_file.substr(0, slash + 1));
  if (const char* path = std::getenv("TARNPATH")) {
    std::string p = path, dir;
    // Runs one step past the end so that the last directory is added too; empty entries are
    // dropped.
    for (size_t i = 0; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == ':' || p[i] == ' ' || p[i] == '\t') {
        if (!dir.empty()) dirs.push_back(dir.back() == '/' ? dir : dir + "/");
        dir.clear();
      } else {
        dir += p[i];
      }
    }
  }
  for (const std::string& d : dirs)
    if (file_exists(d + file)) return d + file;
  return "";
}

AssemblyNames scan_assembly(const std::string& text) {
  AssemblyNames out;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Words of the line: bare, or "quoted" with backslash escapes.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"' || c == '\'') {
        std::string w;
        for (++i; i < line.size() && line[i] != c; ++i) {
          // The escaped character is taken literally, so an escaped quote does not end the word.
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          w += line[i];
        }
        ++i;
        words.push_back(w);
      } else {
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') ++i;
        words.push_back(line.substr(start, i - start));
      }
    }
    // Guards words[1] and the words.begin() + 2 below.
    if (words.size() < 2) continue;
    const std::string& d = words[0];
    if (d == ".proc") {
      out.globals.push_back({words[1], number});
      out.procedures.push_back(words[1]);
    } else if (d == ".global" || d == ".builtin") {
      out.globals.push_back({words[1], number});
    } else if (d == ".record") {
      out.globals.push_back({words[1], number});
      // `.record pt x y` adds the global pt and the fields x and y.
      out.fields.insert(out.fields.end(), words.begin() + 2, words.end());
    }
  }
  return out;
}

}  // namespace tarn::source
