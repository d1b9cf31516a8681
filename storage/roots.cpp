// The registry of root sources. Owners register while static data is
// initialised, so that nothing here needs to know them by name.
#include "roots.h"

#include "errors.h"

namespace tarn {

namespace {

// Constant-initialised, so that it is ready for a registration made while
// any file's static data is initialised.
constexpr int MAX_ROOT_SOURCES = 16;
RootSource root_sources[MAX_ROOT_SOURCES] = {};
int root_source_count = 0;

}  // namespace

void register_root_source(RootSource source) {
  for (int i = 0; i < root_source_count; ++i)
    if (root_sources[i] == source) return;
  if (root_source_count == MAX_ROOT_SOURCES) system_error("too many root sources");
  root_sources[root_source_count++] = source;
}

void for_each_root(RootVisitor& v) {
  for (int i = 0; i < root_source_count; ++i) root_sources[i](v);
}

}  // namespace tarn
