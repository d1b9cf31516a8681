// Root frames: how a native routine keeps the descriptors and block pointers
// it holds visible to the collector across an allocation.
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

}  // namespace tarn
