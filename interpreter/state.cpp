// The interpreter's state variables.
#include "frames.h"
#include "roots.h"

namespace tarn {

addr_t ipc = 0;
addr_t stack_top = 0;
addr_t expr_frame = 0;
addr_t gen_frame = 0;
addr_t proc_frame = 0;
addr_t arg_base = 0;
int16_t interp_depth = 0;
int32_t call_depth = 0;
uint32_t last_opcode = 0;
addr_t op_args = 0;
int32_t op_nargs = 0;

addr_t main_stack_base = 0;
addr_t main_stack_limit = 0;
uint32_t main_stack_bytes = 0;
addr_t current_coexpr = 0;
addr_t main_coexpr = 0;

RootFrame* root_chain = nullptr;

}  // namespace tarn
