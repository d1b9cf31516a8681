// The instruction loop.
#pragma once
#include "descriptor.h"
#include "frames.h"

namespace tarn {

// The least room the instruction loop wants free above the stack top for
// what its instructions push between the checks (frames, a few
// descriptors).
constexpr uint32_t STACK_MARGIN = 100;

// The room the loop makes sure of at every check (entering the loop, a
// call, a jump, a frame opening, a copied context): the margin, or more
// when the program's code can push more between two checks, as the
// load-time check of the code measured. Less room ends the run with error
// 301, so no program writes past the end of its stack.
extern uint32_t stack_reach;

// Runs the loop. With GEN_BUILTIN, a routine whose argument 0 is at
// routine_args suspends; kind 0 runs with no suspension context.
int interp(GenKind kind, addr_t routine_args);

// The value kept by leave_frame_with_value while unwinding to the activation
// that owns its frame (a root for the collector).
extern Descriptor leave_value;

// Exchanges &subject and &pos with the saved scanning environment at env.
void exchange_scanning_environment(addr_t env);

}  // namespace tarn
