// The interpreter's state variables and the three frame kinds laid on the
// evaluation stack.
#pragma once
#include <cstdint>

#include "arena.h"
#include "routine.h"

namespace tarn {

struct ExprFrame {
  addr_t failure_address;  // 0: failure passes to the enclosing frame
  addr_t saved_expr_frame;
  addr_t saved_gen_frame;
  int32_t saved_interp_depth;
};
static_assert(sizeof(ExprFrame) == 16);

enum GenKind : uint32_t { GEN_BUILTIN = 1, GEN_EXPR = 2, GEN_PROC = 3 };

struct GenFrame {
  uint32_t kind;
  addr_t saved_expr_frame;
  addr_t saved_gen_frame;
  addr_t saved_ipc;
  addr_t saved_proc_frame;  // GEN_PROC only
  addr_t saved_arg_base;    // GEN_PROC only
};
constexpr uint32_t GEN_FRAME_SHORT = 16;
constexpr uint32_t GEN_FRAME_LONG = 24;
// Bytes of the generator frame at g: only a suspended procedure's holds the
// procedure frame and argument base.
inline uint32_t gen_frame_size(addr_t g) {
  return block<GenFrame>(g)->kind == GEN_PROC ? GEN_FRAME_LONG : GEN_FRAME_SHORT;
}

struct ProcFrame {
  uint32_t arg_count;
  addr_t saved_proc_frame;
  addr_t saved_expr_frame;
  addr_t saved_gen_frame;
  addr_t saved_arg_base;
  addr_t return_address;
  int32_t saved_interp_depth;
  addr_t scan_env;
};
static_assert(sizeof(ProcFrame) == 32);

// Interpreter state variables (process-wide; a co-expression switch saves and
// restores them).
extern addr_t ipc;
extern addr_t stack_top;
extern addr_t expr_frame;
extern addr_t gen_frame;
extern addr_t proc_frame;
extern addr_t arg_base;
extern int16_t interp_depth;
extern int32_t call_depth;
extern uint32_t last_opcode;
extern addr_t op_args;
extern int32_t op_nargs;

// The main stack: its base (where &main's block lies) and its limit.
extern addr_t main_stack_base;
extern addr_t main_stack_limit;
extern uint32_t main_stack_bytes;
// The running co-expression and &main.
extern addr_t current_coexpr;
extern addr_t main_coexpr;

}  // namespace tarn
