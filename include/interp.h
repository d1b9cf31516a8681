// The instruction loop.
#pragma once
#include "frames.h"

namespace tarn {

// Runs the loop. With GEN_BUILTIN, a routine whose argument 0 is at
// routine_args suspends; kind 0 runs with no suspension context.
int interp(GenKind kind, addr_t routine_args);

}  // namespace tarn
