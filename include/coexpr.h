// Co-expressions: the running one, &main, and their activators.
#pragma once
#include "descriptor.h"

namespace tarn {

// The co-expression that most recently activated c (&main for &main).
addr_t top_activator(addr_t c);

struct RootFrame;
// The root chain of co-expression c: root frames are native, so a
// co-expression that is not running keeps its chain head here rather than
// in its block's saved-root-chain word. For the running one it is root_chain.
RootFrame* coexpr_root_chain(addr_t c);

}  // namespace tarn
