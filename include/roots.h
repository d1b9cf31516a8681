// Roots: the root frames through which a native routine keeps the
// descriptors and block pointers it holds visible to the collector across an
// allocation, and the root sources through which the owners of process-wide
// roots (keywords, globals, the error state ...) show them.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

struct RootFrame {
  RootFrame* previous;
  uint16_t count;
  Descriptor* descs;
};

// Head of the running co-expression's root chain.
extern RootFrame* root_chain;

// Links itself in on construction and restores the old head on every exit
// path. Descriptors start in the empty pointer form, which the collector skips.
template <uint16_t N>
struct Roots {
  RootFrame frame;
  Descriptor d[N];
  Roots() : frame{root_chain, N, d} {
    for (auto& x : d) x = EMPTY_ROOT_DESC;
    root_chain = &frame;
  }
  ~Roots() { root_chain = frame.previous; }
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;
  Descriptor& operator[](int i) { return d[i]; }
  // Keeps a raw block pointer alive (and relocated) as a rooted block pointer.
  void hold_block(int i, addr_t blk) { d[i] = {TAG_ROOTED_POINTER, blk}; }
};

// What is done with each root: a collection marks and relocates it, a
// storage reset for tests empties it.
class RootVisitor {
 public:
  // A descriptor in the arena: a keyword's value, a global, a static.
  virtual void arena_root(addr_t d) = 0;
  // A descriptor in native memory: a root frame's, the error state's.
  virtual void native_root(Descriptor* d) = 0;
  // A value kept alive with all it reaches; nothing is written back.
  virtual void value_root(const Descriptor& d) = 0;

 protected:
  ~RootVisitor() = default;
};

// The descriptors of a root chain, except those not filled yet.
inline void visit_root_chain(RootVisitor& v, RootFrame* chain) {
  for (RootFrame* f = chain; f; f = f->previous)
    for (uint16_t i = 0; i < f->count; ++i)
      if (!same_desc(f->descs[i], EMPTY_ROOT_DESC)) v.native_root(&f->descs[i]);
}

// Shows the visitor every process-wide root that its owner holds.
using RootSource = void (*)(RootVisitor& v);
// Registering a source twice registers it once.
void register_root_source(RootSource source);
// Owners register their source with one of these at namespace scope in the
// file that defines the roots, so that whatever links the roots in links
// their source in too.
struct RootSourceRegistration {
  explicit RootSourceRegistration(RootSource source) { register_root_source(source); }
};
// Every root of every registered source, in the order of registration.
void for_each_root(RootVisitor& v);

}  // namespace tarn
