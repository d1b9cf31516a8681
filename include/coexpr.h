// Co-expressions: creation, activation, results and failure to the
// activator, the activator stacks, refresh, and the switch between the
// interpreter states and native contexts of two co-expressions.
#pragma once
#include <cstdint>

#include "descriptor.h"

namespace tarn {

// Handed from the switching side to the side that regains control.
enum SwitchKind : int { SWITCH_ACTIVATE = 8, SWITCH_RETURN = 9, SWITCH_FAIL = 10 };

// The routine of make_coexpr: a new co-expression for the body at entry,
// made from the running procedure's environment, stored at result.
int create_coexpr(addr_t entry, addr_t result);

// The routine of activate: transmits the value at value (0: none) to target
// and runs it; its result is stored at result. STATUS_FAIL or STATUS_SUCCEED.
int activate_coexpr(addr_t value, addr_t target, addr_t result);

// The running co-expression hands the value at value to its activator
// (coexpr_result), or fails to it (coexpr_fail). Both return when the
// co-expression is activated again.
void coexpr_produce(addr_t value);
void coexpr_fail_to_activator();

// Saves the running state, restores target's and switches native contexts;
// returns the switch kind with which control came back.
int transfer(addr_t target, addr_t value, addr_t result, int kind, bool started);

// Sets up c's evaluation stack and saved state from its refresh block.
void restart_coexpr(addr_t c);

// Activator stacks.
void push_activator(addr_t c, addr_t activator);
addr_t pop_activator(addr_t c);
// The co-expression that most recently activated c (&main for &main).
addr_t top_activator(addr_t c);

// End of the running co-expression's evaluation stack.
addr_t eval_stack_limit();
// The lowest address of the running co-expression's evaluation stack.
addr_t eval_stack_base();

// Lowest native stack address the running co-expression may reach before it
// is stopped with error 308 (0 for &main on the process stack).
extern uintptr_t native_stack_floor;
// Gives &main the floor of a native stack of its own whose lowest address is
// bottom: in the large storage mode the interpreter runs on a thread with a
// large stack, where deep nesting ends with error 308 as in a co-expression.
void set_main_native_stack(const void* bottom);
inline bool native_stack_exhausted() {
  return native_stack_floor && reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < native_stack_floor;
}

}  // namespace tarn
