// The instruction loop: fetches and executes the instructions of the code
// area, drives failure and resumption, and unwinds between nested
// activations.
#include "interp.h"

#include <cstdio>
#include <cstring>

#include "arena.h"
#include "blocks.h"
#include "coexpr.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "invoke.h"
#include "keywords.h"
#include "lists.h"
#include "opcodes.h"
#include "operators.h"
#include "trace.h"

#if defined(__GNUC__) && !defined(TARN_COMPUTED_GOTO)
#define TARN_COMPUTED_GOTO 1
#endif

namespace tarn {

uint32_t stack_reach = STACK_MARGIN;

// The value kept by leave_frame_with_value while unwinding to the activation
// that owns the frame.
Descriptor leave_value = NULL_DESC;

namespace {

// Copies the words [from, through] above the stack top, in ascending order.
// A copy that would leave less than the loop's reach on the running
// co-expression's stack ends the run instead of overrunning it.
inline addr_t copy_context(addr_t sp, addr_t from, addr_t through,
                           addr_t limit = eval_stack_limit()) {
  if (through >= from && uint64_t(sp) + (through - from + 4) + stack_reach > limit)
    run_error_fatal(301);
  if (through < from) return sp;
  // The context lies below the stack top, so the two never overlap.
  uint32_t bytes = through - from + 4;
  std::memcpy(host_ptr(sp + 4), host_ptr(from), bytes);
  return sp + bytes;
}

// End of a generator frame: 16 bytes, or 24 for a suspended procedure.
inline addr_t gen_frame_end(addr_t g) { return g + gen_frame_size(g); }

// Start of the context belonging to a frame whose saved frames are (e, g).
inline addr_t context_start(addr_t saved_expr, addr_t saved_gen) {
  return saved_gen ? gen_frame_end(saved_gen) : saved_expr + sizeof(ExprFrame);
}

// Pushes an expression frame whose failure goes to failure (0: to the
// enclosing frame) and makes it the current one. Returns the new stack top.
inline addr_t push_expr_frame(addr_t sp, addr_t failure) {
  const addr_t frame = sp + 4;
  ExprFrame* ef = block<ExprFrame>(frame);
  ef->failure_address = failure;
  ef->saved_expr_frame = expr_frame;
  ef->saved_gen_frame = gen_frame;
  ef->saved_interp_depth = interp_depth;
  expr_frame = frame;
  gen_frame = 0;
  return frame + sizeof(ExprFrame) - 4;
}

// Pushes a generator frame of this kind that resumes at resume (a suspended
// procedure's also keeps proc_frame and arg_base), copies the context
// [from, through] above it and makes it the current one. Returns the new
// stack top.
inline addr_t push_gen_frame(addr_t sp, GenKind kind, addr_t resume, addr_t from,
                             addr_t through, addr_t limit = eval_stack_limit()) {
  const addr_t frame = sp + 4;
  GenFrame* g = block<GenFrame>(frame);
  g->kind = kind;
  g->saved_expr_frame = expr_frame;
  g->saved_gen_frame = gen_frame;
  g->saved_ipc = resume;
  if (kind == GEN_PROC) {
    g->saved_proc_frame = proc_frame;
    g->saved_arg_base = arg_base;
  }
  sp = copy_context(gen_frame_end(frame) - 4, from, through, limit);
  gen_frame = frame;
  return sp;
}

// The first run of an instruction whose operand is relative (or an index)
// rewrites it into the absolute form with the address found, here just read
// as the instruction's one operand word, so that later runs skip the work.
inline void rewrite_absolute(addr_t pc_after, uint16_t absolute_op, addr_t address) {
  store_half(pc_after - 6, absolute_op);
  store_word(pc_after - 4, address);
}

// Exchanges &subject and &pos with a saved scanning environment.
void exchange_scan_env(addr_t env) {
  Descriptor* saved = block<Descriptor>(env);
  Descriptor subject = desc_at(kw_subject);
  desc_at(kw_subject) = saved[0];
  saved[0] = subject;
  uint32_t pos = desc_at(kw_pos).val;
  desc_at(kw_pos).val = saved[1].val;
  saved[1].val = pos;
}

// The small integer in an operand slot, held directly or through an ordinary
// variable, or NOT_SMALL for anything else (other types, trapped variables),
// which is left to the operator's routine to convert or reject. Values, not
// addresses, pass in and out, so that the loop's own frame stays small in
// instrumented builds, where each local whose address is taken grows it.
constexpr int64_t NOT_SMALL = INT64_MIN;
inline int64_t small_int_at(addr_t slot) {
  const Descriptor* d = &desc_at(slot);
  if (d->tag != TAG_INTEGER) {
    if (!is_variable(*d) || is_trapped(*d)) return NOT_SMALL;
    d = &desc_at(variable_target(*d));
    if (d->tag != TAG_INTEGER) return NOT_SMALL;
  }
  return int32_t(d->val);
}

// The small-integer result of a binary arithmetic operator or comparison on
// top of the stack: the sum, difference, product, remainder or quotient if
// it fits in 32 bits, the right operand of a comparison that holds, FAILS
// for one that does not, NOT_SMALL when the routine must decide (a zero
// divisor, a result beyond 32 bits, operands that are not small integers).
constexpr int64_t FAILS = INT64_MIN + 1;
template <uint32_t Op>
inline int64_t small_int_result(addr_t sp) {
  const int64_t i = small_int_at(sp - 12), j = small_int_at(sp - 4);
  if (i == NOT_SMALL || j == NOT_SMALL) return NOT_SMALL;
  int64_t r;
  switch (Op) {
    case OP_PLUS: r = i + j; break;
    case OP_MINUS: r = i - j; break;
    case OP_MULT: r = i * j; break;
    // In 32 bits, which divide faster: -2147483648 / -1 leaves the range,
    // and any remainder by -1 is 0.
    case OP_MOD:
      if (j == 0) return NOT_SMALL;
      return j == -1 ? 0 : int32_t(i) % int32_t(j);
    case OP_DIV:
      if (j == 0 || (j == -1 && i == INT32_MIN)) return NOT_SMALL;
      return int32_t(i) / int32_t(j);
    case OP_NUMEQ: return i == j ? j : FAILS;
    case OP_NUMNE: return i != j ? j : FAILS;
    case OP_NUMLT: return i < j ? j : FAILS;
    case OP_NUMLE: return i <= j ? j : FAILS;
    case OP_NUMGT: return i > j ? j : FAILS;
    case OP_NUMGE: return i >= j ? j : FAILS;
    default: return NOT_SMALL;
  }
  return r == int32_t(r) ? r : NOT_SMALL;
}

inline void set_small_int(addr_t slot, int64_t i) { desc_at(slot) = make_int(int32_t(i)); }

// := of a value at hand to an ordinary variable, leaving the variable in
// argument 0; false when the routine must do it (trapped variables, a
// target that is not a variable).
inline bool assign_ordinary(addr_t sp) {
  const Descriptor& x = desc_at(sp - 12);
  const Descriptor& v = desc_at(sp - 4);
  if (!is_variable(x) || is_trapped(x) || is_trapped(v)) return false;
  desc_at(variable_target(x)) = is_variable(v) ? desc_at(variable_target(v)) : v;
  desc_at(sp - 20) = x;
  return true;
}

[[noreturn]] void unimplemented(uint32_t op) {
  char message[64];
  std::snprintf(message, sizeof message, "unimplemented opcode: %ld (0x%08x)\n", long(op),
                unsigned(op));
  system_error(message);
}

// The frame of the procedure a co-expression's body runs in: leaving it
// leaves the co-expression, whose start counted no call.
inline bool is_coexpr_base(addr_t frame) { return block<ProcFrame>(frame)->saved_interp_depth < 0; }

[[noreturn]] void no_frame() { system_error("interp: failure outside any expression frame\n"); }

// Whether n descriptors and the one below them (the called value or result
// slot) lie on the stack: a damaged count would take them from below it.
inline bool count_fits(addr_t sp, addr_t base, int32_t n) {
  return n >= 0 && sp >= base && 8 * uint64_t(n) + 4 <= uint64_t(sp) - base;
}

// Where the values of the expression being evaluated begin: above the
// newest generator frame, else the expression frame, else the procedure
// frame. Code whose stack height the load-time check could not follow
// (after a list of arguments spread on the stack) is held to it here.
inline addr_t frame_top(addr_t base) {
  if (gen_frame) return gen_frame_end(gen_frame);
  if (expr_frame) return expr_frame + sizeof(ExprFrame);
  return proc_frame ? proc_frame + sizeof(ProcFrame) : base;
}

// Failure follows frame links saved on the stack; in a damaged program they
// may point anywhere. A sound frame is word-aligned and lies on the stack.
inline bool frame_fits(addr_t frame, addr_t base, addr_t sp) {
  return (frame & 3) == 0 && frame >= base && frame <= sp;
}

[[noreturn]] void damaged_frame() { system_error("interp: damaged frame link on the stack\n"); }

[[noreturn]] void bad_count(int32_t n) {
  char message[64];
  std::snprintf(message, sizeof message, "interp: operand count %ld beyond the stack\n", long(n));
  system_error(message);
}

// Dereferences the arguments in [from, top) that are ordinary variables;
// false at a trapped variable, leaving it and those after it to the
// general path.
inline bool dereference_ordinary(addr_t from, addr_t top) {
  for (addr_t a = from; a < top; a += 8) {
    Descriptor& v = desc_at(a);
    if (!is_variable(v)) continue;
    if (is_trapped(v)) return false;
    v = desc_at(variable_target(v));
  }
  return true;
}

// A call of a procedure or a fixed-form built-in function with as many
// arguments as it has parameters, with room on the stack (and, for a
// procedure, tracing off), needs none of the general call path's work. A
// procedure is entered here: the result is the new stack top, with ipc at
// its entry. For a built-in the result is DIRECT_BUILTIN, its arguments
// dereferenced unless it takes variables. 0: the general path must run.
// Out of the loop, whose code the compiler keeps tighter without it.
constexpr addr_t DIRECT_BUILTIN = 1;
[[gnu::noinline]] addr_t enter_directly(addr_t sp, addr_t return_pc, int32_t nargs,
                                        int64_t highest_top) {
  const addr_t args = sp - 4 - 8 * uint32_t(nargs);
  Descriptor f = desc_at(args);
  if (is_variable(f) && !is_trapped(f)) f = desc_at(variable_target(f));
  if (f.tag != TAG_PROC) return 0;
  const ProcBlock* b = block<ProcBlock>(f.val);
  const int32_t locals = b->dynamic_count;
  if (b->param_count != nargs ||
      int64_t(sp) + int64_t(sizeof(ProcFrame)) + 8 * int64_t(locals > 0 ? locals : 0) > highest_top)
    return 0;
  if (locals == DYN_BUILTIN) {
    if (b->static_count >= 0 && !dereference_ordinary(args + 8, sp)) return 0;
    desc_at(args) = f;
    op_args = args;
    op_nargs = nargs;
    return DIRECT_BUILTIN;
  }
  if (locals < 0 || tracing()) return 0;
  if (!dereference_ordinary(args + 8, sp)) return 0;
  desc_at(args) = f;
  op_args = args;
  op_nargs = nargs;
  const addr_t frame = sp + 4;
  ProcFrame* pf = block<ProcFrame>(frame);
  pf->arg_count = uint32_t(nargs);
  ipc = return_pc;
  save_state(pf);
  pf->scan_env = 0;
  sp = frame + sizeof(ProcFrame) - 4;
  for (int32_t k = 0; k < locals; ++k, sp += 8) desc_at(sp + 4) = NULL_DESC;
  arg_base = args;
  proc_frame = frame;
  expr_frame = 0;
  gen_frame = 0;
  ipc = b->entry;
  ++call_depth;
  return sp;
}

}  // namespace

void exchange_scanning_environment(addr_t env) {
  if (env & 3) damaged_frame();
  exchange_scan_env(env);
}

// Before a call: the room a procedure entered by it would take on the
// evaluation stack (missing arguments, the frame and the locals) must be
// there; the entry's own check leaves only a small margin, which many
// locals would overrun. Called values that are not yet procedures are
// checked by the loop's entry instead.
static void check_call_room(addr_t args, int nargs, addr_t limit) {
  Descriptor f = desc_at(args);
  if (is_variable(f) && !is_trapped(f)) f = desc_at(variable_target(f));
  uint64_t need = uint64_t(stack_top) + stack_reach + sizeof(ProcFrame);
  if (f.tag == TAG_PROC) {
    const ProcBlock* b = block<ProcBlock>(f.val);
    int32_t params = b->param_count < 0 ? -b->param_count : b->param_count;
    if (params > nargs) need += 8 * uint64_t(params - nargs + 1);
    if (b->dynamic_count > 0) need += 8 * uint64_t(b->dynamic_count);
  }
  if (need > limit) {
    desc_at(args) = f;  // as the call would have dereferenced it
    op_args = args;
    op_nargs = nargs;
    run_error_fatal(301);
  }
}

int interp(GenKind kind, addr_t routine_args) {
  const addr_t limit = eval_stack_limit();
  // An activation runs in one co-expression: its stack's bounds hold throughout.
  const addr_t base = eval_stack_base();
  // The highest stack top at which a check finds the reach free.
  const int64_t highest_top = int64_t(limit) - stack_reach;
  if (int64_t(stack_top) > highest_top) run_error_fatal(301);
  if (native_stack_exhausted()) run_error_fatal(308);
  ++interp_depth;

  addr_t sp = stack_top;
  if (kind == GEN_BUILTIN)
    sp = push_gen_frame(sp, GEN_BUILTIN, ipc, context_start(expr_frame, gen_frame),
                        routine_args + 4, limit);

  addr_t pc = ipc;
  int status = 0;
  addr_t args = 0;  // argument 0 of the routine being run
  int nargs = 0;
  int64_t small;  // result of a small-integer operator

// Around anything that may look at the interpreter state.
#define SYNC() (stack_top = sp, ipc = pc)
#define RELOAD() (sp = stack_top, pc = ipc)
#define PUSH_WORD(w) (sp += 4, word_at(sp) = (w))
#define PUSH_DESC(d) \
  do {               \
    Descriptor d_ = (d); \
    PUSH_WORD(d_.tag);   \
    PUSH_WORD(d_.val);   \
  } while (0)
#define TOP() desc_at(sp - 4)
#define OPERAND() (pc += 4, load_word(pc - 4))
#define RELATIVE() (pc += 4, pc + load_word(pc - 4))
// Runs call with op_args and op_nargs telling the n arguments above argument
// 0 at args, and the state synced around it.
#define WITH_ARGS(n, call) \
  do {                     \
    op_args = args;        \
    op_nargs = (n);        \
    SYNC();                \
    call;                  \
    RELOAD();              \
  } while (0)
#define CALL_ROUTINE(routine, n) WITH_ARGS(n, status = (routine)((n), &desc_at(args)))
// At the instructions that the load-time check counts as checks: the room
// for whatever the code can push until the next one.
#define CHECK_ROOM()                                              \
  do {                                                            \
    if (int64_t(sp) > highest_top) REPORTING(run_error_fatal(301)); \
  } while (0)
// A report from the loop (a system error, an overflow found while copying
// a context) names the line of the instruction at hand: the state is
// stored first.
#define REPORTING(call) \
  do {                  \
    SYNC();             \
    call;               \
  } while (0)

// Dispatch: threaded through a table of label addresses where the compiler
// has them, else a switch. The operators and the opcodes that do not exist
// share the default handler.
#if TARN_COMPUTED_GOTO
#define CASE(op) L_##op
#define CASE_DEFAULT L_default
#define NEXT                                                             \
  do {                                                                   \
    last_opcode = load_half(pc);                                         \
    pc += 2;                                                             \
    goto* dispatch_table[last_opcode];                                   \
  } while (0)
  // Each instruction and each operator with a case of its own goes to its
  // label; the other operators and the numbers that are no instruction go to
  // the general operator case. The labels are static data, filled in by a
  // loop: stores of label addresses written out one by one would be merged
  // and hoisted into the loop's entry, which is run at every activation.
  // One entry for every 16-bit value, so that dispatch needs no bounds check.
  static void* dispatch_table[1 << 16];
  if (!dispatch_table[0]) {
    static void* const labels[] = {
#define OWN_CASE(label) &&label
#define GENERAL_CASE(label) &&L_default
#define OPERATOR(number, NAME, word, symbol, args, extra, deref, resumable, routine, loop_case, pushes) \
  loop_case(L_OP_##NAME),
#define INSTRUCTION(number, NAME, ...) &&L_OP_##NAME,
#include "opcodes.def"
#undef OWN_CASE
#undef GENERAL_CASE
    };
    static_assert(std::size(labels) == std::size(opcode_list::numbers));
    for (void*& entry : dispatch_table) entry = &&L_default;
    for (size_t i = 0; i < std::size(labels); ++i) dispatch_table[opcode_list::numbers[i]] = labels[i];
  }
#else
#define CASE(op) case op
#define CASE_DEFAULT default
#define NEXT continue
#endif

  for (;;) {
    last_opcode = load_half(pc);
    pc += 2;
#if TARN_COMPUTED_GOTO
    goto* dispatch_table[last_opcode];
    {
#else
    switch (last_opcode) {
#endif
      CASE(OP_SCAN): {
        // The subject to be scanned is argument 0; &subject and &pos follow.
        args = sp - 4;
        PUSH_DESC(desc_at(kw_subject));
        PUSH_DESC(make_int(int32_t(desc_at(kw_pos).val)));
        CALL_ROUTINE(op_scan, 2);
        goto routine_status;
      }

      CASE(OP_SCAN_END): {
        args = sp - 12;
        CALL_ROUTINE(op_escan, 1);
        goto routine_status;
      }

      CASE(OP_COPY_SELECTOR): {
        Descriptor d = desc_at(expr_frame - 8);
        PUSH_DESC(NULL_DESC);
        PUSH_DESC(d);
        NEXT;
      }

      CASE(OP_RESET_FAIL_TARGET):
        block<ExprFrame>(expr_frame)->failure_address = RELATIVE();
        NEXT;

      CASE(OP_CSET_REF): {
        addr_t blk = RELATIVE();
        rewrite_absolute(pc, OP_CSET_ADDR, blk);
        PUSH_DESC(make_block_value(TC_CSET, blk));
        NEXT;
      }
      CASE(OP_CSET_ADDR):
        PUSH_DESC(make_block_value(TC_CSET, OPERAND()));
        NEXT;

      CASE(OP_REAL_REF): {
        addr_t blk = RELATIVE();
        rewrite_absolute(pc, OP_REAL_ADDR, blk);
        PUSH_DESC(make_block_value(TC_REAL, blk));
        NEXT;
      }
      CASE(OP_REAL_ADDR):
        PUSH_DESC(make_block_value(TC_REAL, OPERAND()));
        NEXT;

      CASE(OP_STRING_REF): {
        addr_t at = pc - 2;
        uint32_t length = OPERAND();
        addr_t chars = program.identifiers + OPERAND();
        store_half(at, OP_STRING_ADDR);
        store_word(at + 6, chars);
        PUSH_DESC(make_string(length, chars));
        NEXT;
      }
      CASE(OP_STRING_ADDR): {
        uint32_t length = OPERAND();
        PUSH_DESC(make_string(length, OPERAND()));
        NEXT;
      }

      CASE(OP_DUP_WITH_SLOT): {
        Descriptor d = TOP();
        PUSH_DESC(NULL_DESC);
        PUSH_DESC(d);
        NEXT;
      }

      CASE(OP_FAIL_NOW):
        goto fail;

      CASE(OP_LEAVE_FRAME_WITH_VALUE):
        leave_value = TOP();
        gen_frame = block<ExprFrame>(expr_frame)->saved_gen_frame;
      leave_tail:
        if (interp_depth > block<ExprFrame>(expr_frame)->saved_interp_depth) {
          status = STATUS_LEAVE_UNWIND;
          goto unwind;
        }
        sp = expr_frame - 4;
        expr_frame = block<ExprFrame>(expr_frame)->saved_expr_frame;
        PUSH_DESC(leave_value);
        NEXT;

      CASE(OP_SUSPEND_FROM_FRAME): {
        Descriptor result = TOP();
        const ExprFrame* ef = block<ExprFrame>(expr_frame);
        addr_t from = context_start(ef->saved_expr_frame, ef->saved_gen_frame);
        REPORTING(sp = push_gen_frame(sp, GEN_EXPR, pc, from, expr_frame - 4));
        expr_frame = block<ExprFrame>(expr_frame)->saved_expr_frame;
        PUSH_DESC(result);
        NEXT;
      }

      CASE(OP_FIELD_REF): {
        args = sp - 12;
        PUSH_DESC(make_int(int32_t(OPERAND())));
        CALL_ROUTINE(field_routine, 2);
        goto routine_status;
      }

      CASE(OP_JUMP_REF): {
        CHECK_ROOM();
        addr_t target = RELATIVE();
        rewrite_absolute(pc, OP_JUMP_ADDR, target);
        pc = target;
        NEXT;
      }
      CASE(OP_JUMP_ADDR):
        CHECK_ROOM();
        pc = load_word(pc);
        NEXT;

      CASE(OP_FIRST_TIME):
        store_half(pc - 2, OP_JUMP_REF);
        pc += 4;
        NEXT;

      CASE(OP_INT_CONST):
        PUSH_DESC(make_int(int32_t(OPERAND())));
        NEXT;

      CASE(OP_CALL): {
        nargs = int32_t(OPERAND());
        if (!count_fits(sp, base, nargs)) REPORTING(bad_count(nargs));
        const addr_t entered = enter_directly(sp, pc, nargs, highest_top);
        if (__builtin_expect(!entered, 0)) goto call_value;
        if (entered == DIRECT_BUILTIN) {
          args = sp - 4 - 8 * uint32_t(nargs);
          const Routine routine = routine_at(block<ProcBlock>(desc_at(args).val)->entry);
          SYNC();
          status = routine(nargs, &desc_at(args));
          RELOAD();
          goto routine_status;
        }
        sp = entered;
        pc = ipc;
        NEXT;
      }

      CASE(OP_CALL_WITH_LIST):
        SYNC();
        nargs = spread_list_arguments();
        RELOAD();
        if (nargs < 0) goto fail;
      call_value: {
        // nargs arguments lie above the called value.
        SYNC();
        check_call_room(stack_top - 4 - 8 * uint32_t(nargs), nargs, limit);
        int outcome = prepare_call(nargs, &args, &nargs);
        RELOAD();
        if (outcome == CALL_FAILED) goto fail;
        if (outcome == CALL_DONE) NEXT;
        ProcBlock* b = block<ProcBlock>(desc_at(args).val);
        SYNC();
        status = routine_at(b->entry)(nargs, &desc_at(args));
        RELOAD();
        goto routine_status;
      }

      CASE(OP_KEYWORD_VALUE): {
        uint32_t number = OPERAND();
        PUSH_DESC(NULL_DESC);
        args = sp - 4;
        CALL_ROUTINE(keyword_routine(number), 0);
        goto routine_status;
      }

      CASE(OP_LIMIT_START): {
        args = sp - 4;
        CALL_ROUTINE(limit_routine, 0);
        if (status == STATUS_FAIL) goto fail;
        sp = args + 4;
        CHECK_ROOM();
        sp = push_expr_frame(sp, 0);
        NEXT;
      }

      CASE(OP_NO_OP):
      CASE(OP_NO_OP_98):
      CASE(OP_NO_OP_108):
        NEXT;

      CASE(OP_LIST_BUILD): {
        int n = int32_t(OPERAND());
        if (!count_fits(sp, frame_top(base), n)) REPORTING(bad_count(n));
        args = sp - 4 - 8 * n;
        for (int i = 1; i <= n; ++i) dereference(desc_at(args + 8 * i));
        CALL_ROUTINE(list_build_routine, n);
        if (status == STATUS_FAIL) goto fail;
        sp = args + 4;
        NEXT;
      }

      CASE(OP_LIMIT_SUSPEND): {
        ExprFrame* ef = block<ExprFrame>(expr_frame);
        addr_t counter = expr_frame - 8;
        int32_t left = int32_t(word_at(counter + 4)) - 1;
        word_at(counter + 4) = uint32_t(left);
        if (left > 0) {
          Descriptor result = TOP();
          sp -= 8;
          if (!gen_frame) gen_frame = ef->saved_gen_frame;
          addr_t from = context_start(ef->saved_expr_frame, ef->saved_gen_frame);
          expr_frame = ef->saved_expr_frame;
          REPORTING(sp = copy_context(sp, from, counter - 4));
          PUSH_DESC(result);
          NEXT;
        }
        desc_at(counter) = TOP();
        gen_frame = ef->saved_gen_frame;
        goto limit_tail;
      }
      limit_tail:
        if (interp_depth > block<ExprFrame>(expr_frame)->saved_interp_depth) {
          status = STATUS_LIMIT_UNWIND;
          goto unwind;
        }
        sp = expr_frame - 4;
        expr_frame = block<ExprFrame>(expr_frame)->saved_expr_frame;
        NEXT;

      CASE(OP_FRAME_REF): {
        CHECK_ROOM();
        addr_t target = RELATIVE();
        rewrite_absolute(pc, OP_FRAME_ADDR, target);
        sp = push_expr_frame(sp, target);
        NEXT;
      }
      CASE(OP_FRAME_ADDR):
        CHECK_ROOM();
        sp = push_expr_frame(sp, OPERAND());
        NEXT;
      CASE(OP_FRAME_NOLABEL):
        CHECK_ROOM();
        sp = push_expr_frame(sp, 0);
        NEXT;

      CASE(OP_PROC_FAIL):
        --call_depth;
        if (tracing()) REPORTING(trace_failure());
        if (is_coexpr_base(proc_frame)) ++call_depth;
      pfail_tail: {
        ProcFrame* pf = block<ProcFrame>(proc_frame);
        if (interp_depth > pf->saved_interp_depth) {
          status = STATUS_PFAIL_UNWIND;
          goto unwind;
        }
        expr_frame = pf->saved_expr_frame;
        gen_frame = pf->saved_gen_frame;
        pc = pf->return_address;
        arg_base = pf->saved_arg_base;
        proc_frame = pf->saved_proc_frame;
        goto fail;
      }

      CASE(OP_NULL_CONST):
        PUSH_DESC(NULL_DESC);
        NEXT;

      CASE(OP_DISCARD):
        sp -= 8;
        NEXT;

      CASE(OP_PROC_RETURN): {
        addr_t proc = desc_at(arg_base).val;
        Descriptor& result = desc_at(arg_base);
        result = TOP();
        if (is_variable(result)) REPORTING(deref_if_local(result, arg_base, sp));
        --call_depth;
        if (tracing()) REPORTING(trace_return(proc));
        if (is_coexpr_base(proc_frame)) ++call_depth;
      }
      return_tail: {
        ProcFrame* pf = block<ProcFrame>(proc_frame);
        if (interp_depth > pf->saved_interp_depth) {
          status = STATUS_RETURN_UNWIND;
          goto unwind;
        }
        sp = arg_base + 4;
        expr_frame = pf->saved_expr_frame;
        gen_frame = pf->saved_gen_frame;
        pc = pf->return_address;
        arg_base = pf->saved_arg_base;
        proc_frame = pf->saved_proc_frame;
        NEXT;
      }

      CASE(OP_PROC_SUSPEND): {
        Descriptor result = TOP();
        if (is_variable(result)) REPORTING(deref_if_local(result, arg_base, sp));
        ProcFrame* pf = block<ProcFrame>(proc_frame);
        if (is_coexpr_base(proc_frame)) {
          // The base frame of a co-expression: no caller to suspend to, so
          // the co-expression is left as by a failure of its procedure.
          status = STATUS_PFAIL_UNWIND;
          goto unwind;
        }
        addr_t from = context_start(pf->saved_expr_frame, pf->saved_gen_frame);
        REPORTING(sp = push_gen_frame(sp, GEN_PROC, pc, from, arg_base - 4));
        PUSH_DESC(result);
        --call_depth;
        if (tracing()) REPORTING(trace_suspension(result));
        if (pf->scan_env) exchange_scan_env(pf->scan_env);
        expr_frame = pf->saved_expr_frame;
        pc = pf->return_address;
        arg_base = pf->saved_arg_base;
        proc_frame = pf->saved_proc_frame;
        NEXT;
      }

      CASE(OP_ONE_CONST):
        PUSH_DESC(make_int(1));
        NEXT;
      CASE(OP_MINUS_ONE_CONST):
        PUSH_DESC(make_int(-1));
        NEXT;

      CASE(OP_DUP_TOP): {
        Descriptor d = TOP();
        PUSH_DESC(d);
        NEXT;
      }

      CASE(OP_FRAME_CLOSE):
        gen_frame = block<ExprFrame>(expr_frame)->saved_gen_frame;
        sp = expr_frame - 4;
      close_tail:
        if (interp_depth > block<ExprFrame>(expr_frame)->saved_interp_depth) {
          status = STATUS_CLOSE_UNWIND;
          goto unwind;
        }
        expr_frame = block<ExprFrame>(expr_frame)->saved_expr_frame;
        NEXT;

      CASE(OP_ARG_VAR):
        PUSH_DESC(make_var(arg_base + 8 * (OPERAND() + 1)));
        NEXT;
      CASE(OP_LOCAL_VAR):
        PUSH_DESC(make_var(proc_frame + sizeof(ProcFrame) + 8 * OPERAND()));
        NEXT;

      CASE(OP_STATIC_REF): {
        addr_t var = program.statics + 8 * OPERAND();
        rewrite_absolute(pc, OP_STATIC_ADDR, var);
        PUSH_DESC(make_var(var));
        NEXT;
      }
      CASE(OP_GLOBAL_REF): {
        addr_t var = program.globals + 8 * OPERAND();
        rewrite_absolute(pc, OP_GLOBAL_ADDR, var);
        PUSH_DESC(make_var(var));
        NEXT;
      }
      CASE(OP_GLOBAL_ADDR):
      CASE(OP_STATIC_ADDR):
        PUSH_DESC(make_var(OPERAND()));
        NEXT;

      CASE(OP_MAKE_COEXPR): {
        addr_t entry = RELATIVE();
        PUSH_DESC(NULL_DESC);
        args = sp - 4;
        WITH_ARGS(0, status = create_coexpr(entry, args));
        if (status == STATUS_FAIL) goto fail;
        NEXT;
      }

      CASE(OP_ACTIVATE): {
        // The co-expression on top, the value to transmit below it; the
        // result replaces the value.
        addr_t target = sp - 4;
        addr_t value = sp - 12;
        op_args = sp - 20;
        op_nargs = 2;
        SYNC();
        dereference(desc_at(target));
        if (desc_at(target).tag != TAG_COEXPR) {
          run_error(118, desc_at(target));
          RELOAD();
          goto fail;
        }
        status = activate_coexpr(value, desc_at(target).val, value);
        RELOAD();
        if (status == STATUS_FAIL) goto fail;
        sp -= 8;
        NEXT;
      }

      CASE(OP_COEXPR_RESULT):
        SYNC();
        coexpr_produce(sp - 4);
        RELOAD();
        NEXT;

      CASE(OP_COEXPR_FAIL):
        SYNC();
        coexpr_fail_to_activator();
        RELOAD();
        NEXT;

      CASE(OP_STOP_LOOP):
        if (--interp_depth != 0)
          REPORTING(system_error("interp: termination with inactive generators."));
        SYNC();
        return 0;

      // Fast paths of the commonest operators: an ordinary variable assigned
      // a value at hand, arithmetic and comparison of small integers whose
      // result needs neither a large integer nor an error. The result
      // replaces argument 0, two slots below the operands, exactly as the
      // routine would leave it; everything else goes to the routine.
      CASE(OP_ASSIGN):
        if (!assign_ordinary(sp)) goto general_operator;
        sp -= 16;
        NEXT;

#define SMALL_INT_OPERATOR(op, can_fail)                     \
  CASE(op) : small = small_int_result<op>(sp);               \
  if (small == NOT_SMALL) goto general_operator;             \
  if (can_fail && small == FAILS) goto fail;                 \
  sp -= 16;                                                  \
  set_small_int(sp - 4, small);                              \
  NEXT;
      SMALL_INT_OPERATOR(OP_PLUS, false)
      SMALL_INT_OPERATOR(OP_MINUS, false)
      SMALL_INT_OPERATOR(OP_MULT, false)
      SMALL_INT_OPERATOR(OP_MOD, false)
      SMALL_INT_OPERATOR(OP_DIV, false)
      SMALL_INT_OPERATOR(OP_NUMEQ, true)
      SMALL_INT_OPERATOR(OP_NUMNE, true)
      SMALL_INT_OPERATOR(OP_NUMLT, true)
      SMALL_INT_OPERATOR(OP_NUMLE, true)
      SMALL_INT_OPERATOR(OP_NUMGT, true)
      SMALL_INT_OPERATOR(OP_NUMGE, true)
#undef SMALL_INT_OPERATOR

      // x[k] of a list by a small integer: the variable of the element, or
      // failure; everything else goes to the routine.
      CASE(OP_SUBSC): {
        const Descriptor* x = &desc_at(sp - 12);
        if (is_variable(*x)) {
          if (is_trapped(*x)) goto general_operator;
          x = &desc_at(variable_target(*x));
        }
        const int64_t k = small_int_at(sp - 4);
        if (x->tag != TAG_LIST || k == NOT_SMALL) goto general_operator;
        addr_t eb;
        const addr_t slot = list_element(x->val, int32_t(k), &eb);
        if (!slot) goto fail;
        sp -= 16;
        desc_at(sp - 4) = make_variable_into_block(eb, slot);
        NEXT;
      }

      // i to j by k on small integers, stepped without a nested loop: each
      // result suspends with the next value left in place of i, so that
      // resumption runs this instruction again. A step past the 32-bit
      // range ends the sequence, as the routine's does.
      CASE(OP_TOBY): {
        const int64_t i = small_int_at(sp - 20), to = small_int_at(sp - 12),
                      by = small_int_at(sp - 4);
        if (i == NOT_SMALL || to == NOT_SMALL || by == NOT_SMALL || by == 0)
          goto general_operator;
        if (by > 0 ? i > to : i < to) goto fail;
        args = sp - 28;
        int64_t next = i + by, last = to;
        if (next != int32_t(next)) {
          next = by > 0 ? INT32_MAX : INT32_MIN;
          last = by > 0 ? next - 1 : next + 1;
        }
        desc_at(args) = make_int(int32_t(i));
        desc_at(args + 8) = make_int(int32_t(next));
        desc_at(args + 16) = make_int(int32_t(last));
        desc_at(args + 24) = make_int(int32_t(by));
        REPORTING(sp = push_gen_frame(sp, GEN_STEP, pc - 2, context_start(expr_frame, gen_frame),
                                      args + 4, limit));
        NEXT;
      }

      CASE_DEFAULT:
      general_operator: {
        if (!is_operator(last_opcode)) REPORTING(unimplemented(last_opcode));
        const OperatorInfo& info = operator_info[last_opcode];
        if (info.extra_slot) PUSH_DESC(NULL_DESC);
        int n = info.arg_count + info.extra_slot;
        args = sp - 4 - 8 * n;
        for (int i = 1; i <= info.arg_count; ++i)
          if (info.deref_mask & (1u << i)) dereference(desc_at(args + 8 * i));
        CALL_ROUTINE(operator_routine(last_opcode), n);
        if (!info.resumable) {
          if (status == STATUS_FAIL) goto fail;
          sp = args + 4;
          NEXT;
        }
        goto routine_status;
      }
    }
    continue;

  // The status of a routine whose argument 0 is at op_args.
  routine_status:
    if (status == STATUS_FAIL) goto fail;
    if (status > STATUS_FAIL && status < STATUS_SUCCEED) goto unwound;
    sp = args + 4;
    continue;

  // A nested activation unwound: finish the instruction that unwound it, or
  // pass the status on if its frame is still outer.
  unwound:
    switch (status) {
      case STATUS_RETURN_UNWIND: goto return_tail;
      case STATUS_CLOSE_UNWIND: goto close_tail;
      case STATUS_PFAIL_UNWIND: goto pfail_tail;
      case STATUS_LIMIT_UNWIND: goto limit_tail;
      default: goto leave_tail;
    }

  fail:
    for (;;) {
      if (!gen_frame) {
        if (!expr_frame) REPORTING(no_frame());
        if (!frame_fits(expr_frame, base, sp)) REPORTING(damaged_frame());
        ExprFrame* ef = block<ExprFrame>(expr_frame);
        addr_t target = ef->failure_address;
        gen_frame = ef->saved_gen_frame;
        sp = expr_frame - 4;
        expr_frame = ef->saved_expr_frame;
        if (target) {
          pc = target;
          break;
        }
        continue;
      }
      if (!frame_fits(gen_frame, base, sp)) REPORTING(damaged_frame());
      GenFrame* g = block<GenFrame>(gen_frame);
      uint32_t gkind = g->kind;
      if (gkind == GEN_PROC) {
        arg_base = g->saved_arg_base;
        if (tracing()) REPORTING(trace_resumption(g->saved_proc_frame));
      }
      pc = g->saved_ipc;
      expr_frame = g->saved_expr_frame;
      sp = gen_frame - 4;
      gen_frame = g->saved_gen_frame;
      if (gkind == GEN_PROC) {
        proc_frame = g->saved_proc_frame;
        if (!frame_fits(proc_frame, base, sp)) REPORTING(damaged_frame());
        addr_t env = block<ProcFrame>(proc_frame)->scan_env;
        if (env && (env & 3)) REPORTING(damaged_frame());
        if (env) exchange_scan_env(env);
        ++call_depth;
        break;
      }
      if (gkind == GEN_STEP) break;
      if (gkind == GEN_BUILTIN) {
        --interp_depth;
        SYNC();
        return STATUS_FAIL;
      }
    }
    continue;

  unwind:
    --interp_depth;
    SYNC();
    return status;
  }
#undef SYNC
#undef RELOAD
#undef PUSH_WORD
#undef PUSH_DESC
#undef TOP
#undef OPERAND
#undef RELATIVE
#undef WITH_ARGS
#undef CALL_ROUTINE
#undef REPORTING
#undef CHECK_ROOM
#undef CASE
#undef CASE_DEFAULT
#undef NEXT
}

}  // namespace tarn
