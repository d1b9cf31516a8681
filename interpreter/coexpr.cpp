// Co-expressions: creation, activation, results and failure, the activator
// stacks, refresh, and the switch. Each co-expression other than &main runs
// its instruction loop on a native stack of its own, mapped with a guard
// page below it when the co-expression is first activated and unmapped when
// the collector frees its block; &main runs on the process stack.
#include "coexpr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstring>
#include <vector>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "interp.h"
#include "invoke.h"
#include "operators.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "trace.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN_FIBERS 1
#endif
#endif
#if TARN_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace tarn {

uintptr_t native_stack_floor = 0;

namespace {

namespace ctx = boost::context::detail;

// A co-expression's native stack. Pages are touched only as the stack grows,
// so a generous size costs address space, not memory. Instrumented builds
// have much larger frames: they get more, so that the evaluation stack still
// fills first, as in the plain build.
#if TARN_ASAN_FIBERS
constexpr size_t NATIVE_STACK_BYTES = size_t(8) << 20;
#else
constexpr size_t NATIVE_STACK_BYTES = size_t(1) << 20;
#endif
// What must remain below a new activation of the instruction loop: enough
// for the routines it calls and for an error report.
constexpr size_t NATIVE_STACK_RESERVE = size_t(128) << 10;

struct NativeContext {
  ctx::fcontext_t context = nullptr;  // where the suspended context resumes
  unsigned char* mapping = nullptr;   // guard page, then the stack
  size_t mapping_bytes = 0;
  RootFrame* roots = nullptr;  // root chain while not running
  const void* stack_bottom = nullptr;  // for the address sanitizer
  size_t stack_bytes = 0;
};

// &main's context; the others are found through the index kept in the
// second machine-context word of their block (0: none yet).
// The table outlives the exit handlers: co-expressions alive at the end of
// the run keep their contexts to the last.
NativeContext main_native;
std::vector<NativeContext*>& contexts = *new std::vector<NativeContext*>{nullptr};
std::vector<uint32_t>& free_indexes = *new std::vector<uint32_t>;

// The switch kind set by the side that switches.
int switch_kind = 0;

uint32_t& context_index(addr_t c) { return block<CoexprBlock>(c)->machine_context[1]; }

NativeContext* native_of(addr_t c) {
  if (c == main_coexpr) return &main_native;
  uint32_t i = context_index(c);
  return i && i < contexts.size() ? contexts[i] : nullptr;
}

size_t page_size() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

uint32_t coexpr_bytes() { return std::max<uint32_t>(storage_settings.coexpr_size, sizeof(CoexprBlock)); }

[[noreturn]] void context_entry(ctx::transfer_t from);

#if TARN_ASAN_FIBERS
// Clears what the frames of a stack left poisoned. Unpoisoning writes the
// whole shadow of the stack, an eighth of its size, which would then stay
// resident for every co-expression; the shadow's whole pages are handed
// back instead, to read as zero (unpoisoned) again, and only its partial
// pages at either end are written.
void clear_stack_poison(const NativeContext* n) {
  size_t scale, offset;
  __asan_get_shadow_mapping(&scale, &offset);
  uintptr_t bottom = reinterpret_cast<uintptr_t>(n->stack_bottom);
  uintptr_t top = bottom + n->stack_bytes;
  uintptr_t shadow_bottom = (bottom >> scale) + offset, shadow_top = (top >> scale) + offset;
  uintptr_t page = page_size();
  uintptr_t whole_bottom = (shadow_bottom + page - 1) & ~(page - 1);
  uintptr_t whole_top = shadow_top & ~(page - 1);
  if (whole_bottom >= whole_top ||
      madvise(reinterpret_cast<void*>(whole_bottom), whole_top - whole_bottom, MADV_DONTNEED) != 0) {
    __asan_unpoison_memory_region(n->stack_bottom, n->stack_bytes);
    return;
  }
  auto memory_of = [&](uintptr_t shadow) { return reinterpret_cast<void*>((shadow - offset) << scale); };
  __asan_unpoison_memory_region(n->stack_bottom, size_t(whole_bottom - shadow_bottom) << scale);
  __asan_unpoison_memory_region(memory_of(whole_top), size_t(shadow_top - whole_top) << scale);
}
#endif

// The native stack of a co-expression about to start, with a guard page
// below it; null when the host refuses the mapping.
NativeContext* make_native(addr_t c) {
  size_t guard = page_size();
  size_t bytes = guard + NATIVE_STACK_BYTES;
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  if (mprotect(m, guard, PROT_NONE) != 0) {
    munmap(m, bytes);
    return nullptr;
  }
  auto* n = new NativeContext;
  n->mapping = static_cast<unsigned char*>(m);
  n->mapping_bytes = bytes;
  n->stack_bottom = n->mapping + guard;
  n->stack_bytes = NATIVE_STACK_BYTES;
#if TARN_ASAN_FIBERS
  // A stack freed while suspended left its frames' poison at these addresses.
  clear_stack_poison(n);
#endif
  n->context = ctx::make_fcontext(n->mapping + bytes, NATIVE_STACK_BYTES, context_entry);
  uint32_t i;
  if (!free_indexes.empty()) {
    i = free_indexes.back();
    free_indexes.pop_back();
    contexts[i] = n;
  } else {
    i = uint32_t(contexts.size());
    contexts.push_back(n);
  }
  context_index(c) = i;
  return n;
}

// &main's floor: 0 on the process stack.
uintptr_t main_native_floor = 0;

void set_native_floor(const NativeContext* n) {
  if (n == &main_native)
    native_stack_floor = main_native_floor;
  else
    native_stack_floor =
        n && n->mapping ? reinterpret_cast<uintptr_t>(n->stack_bottom) + NATIVE_STACK_RESERVE : 0;
}

// Suspends the running native context (from) and resumes to. Returns when
// some co-expression switches back to from.
void coswitch(NativeContext* from, NativeContext* to) {
#if TARN_ASAN_FIBERS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, to->stack_bottom, to->stack_bytes);
#endif
  ctx::transfer_t back = ctx::jump_fcontext(to->context, from);
  // Whoever switched here handed its own context along; it resumes there.
  static_cast<NativeContext*>(back.data)->context = back.fctx;
#if TARN_ASAN_FIBERS
  const void* old_bottom;
  size_t old_bytes;
  __sanitizer_finish_switch_fiber(fake_stack, &old_bottom, &old_bytes);
  NativeContext* old = static_cast<NativeContext*>(back.data);
  if (!old->mapping) old->stack_bottom = old_bottom, old->stack_bytes = old_bytes;
#endif
}

// A co-expression that leaves its procedure (return, fail or suspend at its
// outermost level) has no procedure to go back to: its base frame carries
// this interpreter depth, below any real one, so the loop unwinds out of
// new_context and the co-expression is exhausted.
constexpr int32_t COEXPR_BASE_DEPTH = -1;

// Runs the instruction loop of a fresh co-expression. The loop returns only
// when the body left its procedure; from then on every activation fails.
[[noreturn]] void new_context() {
  interp(GenKind(0), 0);
  // A return out of the body left its result where the procedure's
  // descriptor was, from which the traces of the failures that follow
  // take the procedure's name: it is put back.
  desc_at(arg_base) = block<RefreshBlock>(block<CoexprBlock>(current_coexpr)->refresh.val)->descriptors[0];
  for (;;) coexpr_fail_to_activator();
}

[[noreturn]] void context_entry(ctx::transfer_t from) {
  static_cast<NativeContext*>(from.data)->context = from.fctx;
#if TARN_ASAN_FIBERS
  const void* old_bottom;
  size_t old_bytes;
  __sanitizer_finish_switch_fiber(nullptr, &old_bottom, &old_bytes);
  NativeContext* old = static_cast<NativeContext*>(from.data);
  if (!old->mapping) old->stack_bottom = old_bottom, old->stack_bytes = old_bytes;
#endif
  new_context();
}

// The procedure whose environment a create uses is the block of arg_base's
// descriptor; the co-expression's stack must hold its arguments, the frame,
// its locals, the two descriptors pushed above them and the loop's reach.
bool fits_in_coexpr(uint32_t arguments, uint32_t locals) {
  uint64_t need = uint64_t(COEXPR_STACK_START) + 8ull * arguments + sizeof(ProcFrame) +
                  8ull * locals + 16 + stack_reach;
  return need <= coexpr_bytes();
}

// The root chain of a co-expression that is not running, kept with its
// native context; the running one's is root_chain, a root of the
// interpreter state.
void visit_coexpr_roots(addr_t c, RootVisitor& v) {
  if (c == current_coexpr) return;
  if (NativeContext* n = native_of(c)) visit_root_chain(v, n->roots);
}

// Gives back the native stack of a co-expression block about to be freed.
void release_native_context(addr_t c) {
  if (c == main_coexpr) return;
  uint32_t i = context_index(c);
  if (!i || i >= contexts.size() || !contexts[i]) return;
  NativeContext* n = contexts[i];
#if TARN_ASAN_FIBERS
  clear_stack_poison(n);
#endif
  munmap(n->mapping, n->mapping_bytes);
  delete n;
  contexts[i] = nullptr;
  free_indexes.push_back(i);
  context_index(c) = 0;
}

// Installed with the static data, before anything can collect.
[[maybe_unused]] const bool collector_hooks_installed = [] {
  coexpr_roots_hook = visit_coexpr_roots;
  release_coexpr_hook = release_native_context;
  return true;
}();

}  // namespace

void set_main_native_stack(const void* bottom) {
  main_native_floor = reinterpret_cast<uintptr_t>(bottom) + NATIVE_STACK_RESERVE;
  native_stack_floor = main_native_floor;
}

addr_t eval_stack_limit() {
  return current_coexpr == main_coexpr ? main_stack_limit : current_coexpr + coexpr_bytes();
}

addr_t eval_stack_base() {
  return current_coexpr == main_coexpr ? main_stack_base : current_coexpr + COEXPR_STACK_START;
}

// Activator stacks: run-length compressed, 25 entries to a block, the newest
// block first.

void push_activator(addr_t c, addr_t activator) {
  addr_t newest = block<CoexprBlock>(c)->activators;
  if (newest) {
    ActivatorBlock* a = block<ActivatorBlock>(newest);
    if (a->count > 0 && a->entries[a->count - 1].activator == activator) {
      ++a->entries[a->count - 1].times;
      return;
    }
  }
  if (!newest || block<ActivatorBlock>(newest)->count >= ACTIVATOR_ENTRIES) {
    addr_t fresh = alloc_activator_block();
    if (!fresh) run_error_fatal(305);
    block<ActivatorBlock>(fresh)->older = newest;
    block<CoexprBlock>(c)->activators = fresh;
    newest = fresh;
  }
  ActivatorBlock* a = block<ActivatorBlock>(newest);
  a->entries[a->count] = {1, activator};
  ++a->count;
}

addr_t pop_activator(addr_t c) {
  CoexprBlock* cb = block<CoexprBlock>(c);
  addr_t newest = cb->activators;
  if (newest && block<ActivatorBlock>(newest)->count == 0) {
    addr_t older = block<ActivatorBlock>(newest)->older;
    heap_free(newest);
    cb->activators = newest = older;
  }
  if (!newest || block<ActivatorBlock>(newest)->count == 0) system_error("empty activator stack\n");
  ActivatorBlock* a = block<ActivatorBlock>(newest);
  ActivatorEntry& e = a->entries[a->count - 1];
  addr_t activator = e.activator;
  if (--e.times == 0) --a->count;
  return activator;
}

addr_t top_activator(addr_t c) {
  addr_t stack = block<CoexprBlock>(c)->activators;
  if (stack && block<ActivatorBlock>(stack)->count == 0) stack = block<ActivatorBlock>(stack)->older;
  if (!stack) return main_coexpr;
  const ActivatorBlock* a = block<ActivatorBlock>(stack);
  if (a->count == 0) return main_coexpr;
  return a->entries[a->count - 1].activator;
}

void restart_coexpr(addr_t c) {
  CoexprBlock* cb = block<CoexprBlock>(c);
  cb->machine_context[0] = (c + coexpr_bytes() - 4) & ~7u;
  const RefreshBlock* r = block<RefreshBlock>(cb->refresh.val);
  uint32_t arguments = r->frame_image[0] + 1;
  addr_t sp = c + COEXPR_STACK_START;
  cb->saved_arg_base = sp;
  std::memcpy(host_ptr(sp), r->descriptors, 8 * arguments);
  sp += 8 * arguments;
  std::memcpy(host_ptr(sp), r->frame_image, sizeof r->frame_image);
  cb->saved_proc_frame = sp;
  // The frame's links belong to the stack of the create: here there is no
  // caller to return to, no enclosing frames and no scanning environment.
  ProcFrame* pf = block<ProcFrame>(sp);
  pf->saved_proc_frame = 0;
  pf->saved_expr_frame = 0;
  pf->saved_gen_frame = 0;
  pf->saved_arg_base = 0;
  pf->return_address = 0;
  pf->saved_interp_depth = COEXPR_BASE_DEPTH;
  pf->scan_env = 0;
  cb->saved_root_chain = 0;
  cb->saved_ipc = r->entry;
  cb->saved_gen_frame = 0;
  cb->saved_expr_frame = 0;
  cb->saved_interp_depth = 0;
  cb->transmit_target = 0;
  sp += sizeof(ProcFrame);
  std::memcpy(host_ptr(sp), r->descriptors + arguments, 8 * r->local_count);
  sp += 8 * r->local_count;
  desc_at(sp) = NULL_DESC;
  desc_at(sp + 8) = NULL_DESC;
  cb->saved_stack_top = sp + 12;
}

int create_coexpr(addr_t entry, addr_t result) {
  Roots<1> held;
  addr_t proc = desc_at(arg_base).val;
  uint32_t arguments = block<ProcFrame>(proc_frame)->arg_count + 1;
  int32_t dynamic = block<ProcBlock>(proc)->dynamic_count;
  uint32_t locals = dynamic > 0 ? uint32_t(dynamic) : 0;
  if (!fits_in_coexpr(arguments, locals)) run_error_fatal(301);

  addr_t c = alloc_coexpr();
  if (!c) return raise_pending_error();
  // Until its descriptor is stored, only this root keeps the block alive.
  held[0] = make_block_value(TC_COEXPR, c);
  addr_t r = alloc_refresh(entry, arguments, locals);
  if (!r) return raise_pending_error();
  CoexprBlock* cb = block<CoexprBlock>(c);
  cb->refresh = make_block_value(TC_REFRESH, r);
  RefreshBlock* rb = block<RefreshBlock>(r);
  std::memcpy(rb->frame_image, host_ptr(proc_frame), sizeof rb->frame_image);
  rb->frame_image[1] = 0;  // the saved procedure frame
  std::memcpy(rb->descriptors, host_ptr(arg_base), 8 * arguments);
  std::memcpy(rb->descriptors + arguments, host_ptr(proc_frame + sizeof(ProcFrame)), 8 * locals);
  restart_coexpr(c);
  desc_at(result) = make_block_value(TC_COEXPR, c);
  return STATUS_SUCCEED;
}

int transfer(addr_t target, addr_t value, addr_t result, int kind, bool started) {
  addr_t current = current_coexpr;
  CoexprBlock* t = block<CoexprBlock>(target);
  Descriptor v = NULL_DESC;
  if (value) {
    v = desc_at(value);
    if (is_variable(v)) deref_if_local(v, arg_base, stack_top);
    if (t->transmit_target) desc_at(t->transmit_target) = v;
  }
  t->transmit_target = 0;
  CoexprBlock* c = block<CoexprBlock>(current);
  c->transmit_target = result;

  NativeContext* from = native_of(current);
  NativeContext* to = native_of(target);
  if (!started || !to) to = make_native(target);
  if (!to) run_error_fatal(305);

  save_state(c);
  from->roots = root_chain;
  static constexpr TransferKind traced[] = {TRANSFER_ACTIVATE, TRANSFER_RETURN, TRANSFER_FAIL};
  if (tracing()) trace_transfer(traced[kind - SWITCH_ACTIVATE], v, current, target);

  load_state(t);
  root_chain = started ? to->roots : nullptr;
  current_coexpr = target;
  set_native_floor(to);

  switch_kind = kind;
  coswitch(from, to);
  // Back in current: whoever switched here restored its state.
  set_native_floor(from);
  return switch_kind;
}

int activate_coexpr(addr_t value, addr_t target, addr_t result) {
  if (target == current_coexpr) {
    // Activating the running co-expression switches nowhere: what it sends
    // is at once what it receives.
    Descriptor v = value ? desc_at(value) : NULL_DESC;
    deref_if_local(v, arg_base, stack_top);
    desc_at(result) = v;
    return STATUS_SUCCEED;
  }
  bool started = true;
  if (!block<CoexprBlock>(target)->activators) {
    addr_t a = alloc_activator_block();
    if (!a) return raise_pending_error();
    block<CoexprBlock>(target)->activators = a;
    started = false;
  }
  push_activator(target, current_coexpr);
  int kind = transfer(target, value, result, SWITCH_ACTIVATE, started);
  return kind == SWITCH_FAIL ? STATUS_FAIL : STATUS_SUCCEED;
}

// Only code damaged or assembled by hand returns or fails out of &main.
static void require_activator() {
  if (current_coexpr == main_coexpr) system_error("interp: no co-expression to return to\n");
}

void coexpr_produce(addr_t value) {
  require_activator();
  addr_t activator = pop_activator(current_coexpr);
  ++block<CoexprBlock>(current_coexpr)->result_count;
  transfer(activator, value, 0, SWITCH_RETURN, true);
}

void coexpr_fail_to_activator() {
  require_activator();
  addr_t activator = pop_activator(current_coexpr);
  transfer(activator, 0, 0, SWITCH_FAIL, true);
}

int op_refresh(int, Descriptor* args) {
  if (args[1].tag != TAG_COEXPR) {
    run_error(118, args[1]);
    return STATUS_FAIL;
  }
  addr_t c = alloc_coexpr();
  if (!c) return raise_pending_error();
  CoexprBlock* cb = block<CoexprBlock>(c);
  cb->refresh = block<CoexprBlock>(args[1].val)->refresh;
  if (is_null(cb->refresh)) {
    run_error(215, args[1]);
    return STATUS_FAIL;
  }
  restart_coexpr(c);
  args[0] = make_block_value(TC_COEXPR, c);
  return STATUS_SUCCEED;
}

}  // namespace tarn
