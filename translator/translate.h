// Translation of Tarn source into icode assembly: reads the source files
// (and the files they link), resolves names, and generates for each source
// file the assembly of its declarations and procedures, which the
// assembler then links with any assembly inputs into one icode file.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "assembler.h"

namespace tarn::source {

struct TranslateSettings {
  bool warn_undeclared = false;  // -u
  bool quiet = false;            // -s: no warnings but those of -u, which were asked for
  bool all_source = false;       // -x FILE: every input but a .tas file is source
};

struct Translation {
  // What to assemble, in order: generated text for source files, the
  // assembly inputs as they are.
  std::vector<AssemblySource> sources;
  // For each generated source (by name), the source position of each of
  // its lines, so that assembler diagnostics point into the source.
  std::map<std::string, std::vector<std::pair<std::string, int>>> origins;
  std::vector<Diagnostic> errors;    // ordered by file and line
  std::vector<Diagnostic> warnings;  // ordered by file and line
};

// Translates the inputs (.tn source and .tas assembly, in order).
Translation translate(const std::vector<std::string>& inputs, const TranslateSettings& settings);

// Rewrites diagnostics on generated assembly to the source positions.
void map_to_source(const Translation& t, std::vector<Diagnostic>& diagnostics);

}  // namespace tarn::source
