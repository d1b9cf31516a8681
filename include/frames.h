// The interpreter's state variables and the three frame kinds laid on the
// evaluation stack.
#pragma once
#include <cstdint>

#include "arena.h"
#include "blocks.h"
#include "routine.h"

namespace tarn {

struct ExprFrame {
  addr_t failure_address;  // 0: failure passes to the enclosing frame
  addr_t saved_expr_frame;
  addr_t saved_gen_frame;
  int32_t saved_interp_depth;
};
static_assert(sizeof(ExprFrame) == 16);

// A built-in routine's suspension (resumed by returning failure to it), an
// expression's (resumed by failing into it), a procedure's, and a step of a
// generator the loop runs itself (resumed by running its instruction again).
enum GenKind : uint32_t { GEN_BUILTIN = 1, GEN_EXPR = 2, GEN_PROC = 3, GEN_STEP = 4 };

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

// A frame link read from a stack: null, or a word-aligned place on the stack
// (from start) where a frame of frame_bytes lies wholly below `below`, the
// frame that holds the link. Damaged code can leave anything there, which
// the collector, the traceback and display() must not follow.
inline bool frame_link_sound(addr_t link, addr_t start, addr_t below, uint32_t frame_bytes) {
  return link == 0 || (link % 4 == 0 && link >= start && uint64_t(link) + frame_bytes <= below);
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

// The interpreter's state: where it is in the code, the top of the
// evaluation stack, the current frames of the three kinds, the argument
// base, and the depths of nested loops and of procedure calls. It is
// process-wide; a co-expression switch saves it into the block of the
// co-expression left and loads it from the one entered, and a procedure
// frame keeps the caller's part of it.
struct InterpState {
  addr_t ipc = 0;
  addr_t stack_top = 0;
  addr_t expr_frame = 0;
  addr_t gen_frame = 0;
  addr_t proc_frame = 0;
  addr_t arg_base = 0;
  int16_t interp_depth = 0;
  int32_t call_depth = 0;
};
extern InterpState interp_state;

// The state's parts by their own names.
inline addr_t& ipc = interp_state.ipc;
inline addr_t& stack_top = interp_state.stack_top;
inline addr_t& expr_frame = interp_state.expr_frame;
inline addr_t& gen_frame = interp_state.gen_frame;
inline addr_t& proc_frame = interp_state.proc_frame;
inline addr_t& arg_base = interp_state.arg_base;
inline int16_t& interp_depth = interp_state.interp_depth;
inline int32_t& call_depth = interp_state.call_depth;

// The state of a co-expression that is not running, kept in its block. The
// call depth is the process's, not a co-expression's, and is not saved.
inline void save_state(CoexprBlock* c) {
  c->saved_ipc = ipc;
  c->saved_stack_top = stack_top;
  c->saved_expr_frame = expr_frame;
  c->saved_gen_frame = gen_frame;
  c->saved_proc_frame = proc_frame;
  c->saved_arg_base = arg_base;
  c->saved_interp_depth = interp_depth;
}
inline void load_state(const CoexprBlock* c) {
  ipc = c->saved_ipc;
  stack_top = c->saved_stack_top;
  expr_frame = c->saved_expr_frame;
  gen_frame = c->saved_gen_frame;
  proc_frame = c->saved_proc_frame;
  arg_base = c->saved_arg_base;
  interp_depth = int16_t(c->saved_interp_depth);
}

// The caller's state, as a procedure frame keeps it while the procedure
// runs: its frames, argument base, place to return to and loop depth.
inline void save_state(ProcFrame* pf) {
  pf->saved_proc_frame = proc_frame;
  pf->saved_expr_frame = expr_frame;
  pf->saved_gen_frame = gen_frame;
  pf->saved_arg_base = arg_base;
  pf->return_address = ipc;
  pf->saved_interp_depth = interp_depth;
}

// The instruction being carried out and the arguments of the operator or
// routine it runs, for error reports.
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
