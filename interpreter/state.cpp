// The interpreter's state variables, and the roots they hold.
#include "frames.h"
#include "interp.h"
#include "roots.h"

namespace tarn {

InterpState interp_state;
uint32_t last_opcode = 0;
addr_t op_args = 0;
int32_t op_nargs = 0;

addr_t main_stack_base = 0;
addr_t main_stack_limit = 0;
uint32_t main_stack_bytes = 0;
addr_t current_coexpr = 0;
addr_t main_coexpr = 0;

RootFrame* root_chain = nullptr;

namespace {

// &main and the running co-expression, whose blocks lead the collector to
// their stacks; the running co-expression's root chain (before the first
// co-expression exists, start-up's); and the value carried out of a frame
// being left.
void visit_state_roots(RootVisitor& v) {
  if (main_coexpr) v.value_root(make_block_value(TC_COEXPR, main_coexpr));
  if (current_coexpr) v.value_root(make_block_value(TC_COEXPR, current_coexpr));
  visit_root_chain(v, root_chain);
  v.native_root(&leave_value);
}
const RootSourceRegistration state_roots(visit_state_roots);

}  // namespace

}  // namespace tarn
