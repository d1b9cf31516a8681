// Invocation: calling procedures, built-in routines, record constructors,
// integers (argument selection) and strings (lookup by name); procedure
// entry; the routines behind field references, limits and list building.
#include "invoke.h"

#include <cstring>
#include <string_view>

#include "blocks.h"
#include "coexpr.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "icode.h"
#include "interp.h"
#include "lists.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "trace.h"

namespace tarn {

namespace {

// Pushes null descriptors, counting from n up to want; gives the new count.
int pad_arguments(int n, int want) {
  // stack_top addresses the last word of the top descriptor, so after each 8-byte step the new
  // descriptor starts at top - 4. When n already reaches want, nothing is pushed and n comes back
  // unchanged.
  addr_t top = stack_top;
  for (; n < want; ++n) {
    top += 8;
    desc_at(top - 4) = NULL_DESC;
  }
  stack_top = top;
  return n;
}

void enter_procedure(addr_t proc, addr_t args, int nargs) {
  check_stack_limit();
  addr_t frame = stack_top + 4;
  ProcFrame* pf = block<ProcFrame>(frame);
  pf->arg_count = uint32_t(nargs);
  // save_state runs while arg_base, proc_frame, ipc, expr_frame and gen_frame still hold the
  // caller's values, so it must precede the assignments below.
  save_state(pf);
  pf->scan_env = 0;
  stack_top = frame + sizeof(ProcFrame) - 4;
  arg_base = args;
  proc_frame = frame;
  if (tracing()) trace_call(proc, nargs, args);
  const ProcBlock* b = block<ProcBlock>(proc);
  ipc = b->entry;
  expr_frame = 0;
  gen_frame = 0;
  // The dynamic locals start as nulls directly above the frame, which is why stack_top is moved
  // past the frame first.
  pad_arguments(0, b->dynamic_count);
  ++call_depth;
}

}  // namespace

void check_stack_limit() {
  // The sum is taken in 64 bits so that it cannot wrap around and slip under the limit.
  if (uint64_t(stack_top) + stack_reach > eval_stack_limit()) run_error_fatal(301);
}

// Dereferences d only when its target lies in the half-open range from low to high; a substring
// variable is judged by the variable it refers to. Other variables stay assignable.
void deref_if_local(Descriptor& d, addr_t low, addr_t high) {
  if (!is_variable(d)) return;
  addr_t named;
  if (d.tag == TAG_SUBSTRING_TV)
    named = block<SubstringTvBlock>(d.val)->variable.val;
  else
    named = variable_target(d);
  if (named >= low && named < high) dereference(d);
}

// Searches globals, then built-ins for names starting with a letter, then operators. A matching
// global ends the search even when it holds no procedure, giving 0. Operators must also match in
// arity, so one name can select different blocks for n = 1 and n = 2.
addr_t string_invocation(const Descriptor& s, int n) {
  std::string_view name = string_text(s);
  for (uint32_t i = 0; i < program.global_count; ++i) {
    const Descriptor& g = desc_at(program.global_names + 8 * i);
    if (string_text(g) != name) continue;
    const Descriptor& v = desc_at(program.globals + 8 * i);
    return v.tag == TAG_PROC ? v.val : 0;
  }
  if (!name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return find_builtin(name);
  for (int op = 1; op <= 43; ++op) {
    addr_t blk = operator_block(op);
    const ProcBlock* b = block<ProcBlock>(blk);
    if (string_text(b->name) == name && (b->param_count == n || b->param_count == -1)) return blk;
  }
  return 0;
}

int prepare_call(int n, addr_t* routine_args, int* routine_nargs) {
  // Slot 0 holds the value being called and argument i lies 8 * i bytes above it. With n = 2, slot
  // 0 is at stack_top - 20 and the last argument at stack_top - 4.
  addr_t args = stack_top - 4 - 8 * uint32_t(n);
  op_nargs = n;
  op_args = args;
  dereference(desc_at(args));
  if (desc_at(args).tag != TAG_PROC) {
    int32_t i;
    if (to_integer(desc_at(args), &i)) {
      desc_at(args) = make_int(i);
      int32_t p;
      // Position n + 1 lies past the last argument and so selects nothing. Otherwise the chosen
      // argument replaces slot 0 without being dereferenced, and the rest are popped.
      if (!to_position(i, n, &p) || p == n + 1) return CALL_FAILED;
      desc_at(args) = desc_at(args + 8 * uint32_t(p));
      stack_top = args + 4;
      return CALL_DONE;
    }
    addr_t found = 0;
    {
      ConversionBuffer buffer;
      Descriptor s;
      if (to_string_in(desc_at(args), &s, buffer)) found = string_invocation(s, n);
    }
    if (!found) {
      run_error(106, desc_at(args));
      return CALL_FAILED;
    }
    desc_at(args) = make_block_value(TC_PROC, found);
  }

  addr_t proc = desc_at(args).val;
  const ProcBlock* b = block<ProcBlock>(proc);
  // A negative static_count marks a routine that receives its arguments as they stand, variables
  // included.
  if (b->static_count >= 0)
    for (int i = 1; i <= n; ++i) dereference(desc_at(args + 8 * uint32_t(i)));

  int32_t p = b->param_count;
  if (p >= 0) {
    if (n > p)
      stack_top -= 8 * uint32_t(n - p);
    else
      pad_arguments(n, p);
    n = p;
    op_nargs = n;
  } else if (b->dynamic_count < 0) {
    // A negative p requires at least -p - 1 arguments: -1 requires none, -3 requires two. Surplus
    // ones stay on the stack.
    n = pad_arguments(n, -p - 1);
    op_nargs = n;
  } else {
    int k = -p - 1;
    n = pad_arguments(n, k);
    // The surplus arguments become a list in the slot of argument k, which
    // is kept aside meanwhile; the list then moves up to slot k + 1.
    Roots<1> held;
    // With p = -3 and five arguments, k is 2: arguments 3 to 5 become a list in slot 3 and n ends
    // as 3. With k = 0 the slot set aside is slot 0, the procedure itself.
    addr_t slot = args + 8 * uint32_t(k);
    held[0] = desc_at(slot);
    if (!make_list(n - k, slot)) return CALL_FAILED;
    desc_at(slot + 8) = desc_at(slot);
    desc_at(slot) = held[0];
    stack_top = slot + 12;
    n = k + 1;
    op_nargs = n;
    // make_list allocates, so the block pointer is derived again from proc rather than reused.
    b = block<ProcBlock>(proc);
  }

  if (b->dynamic_count >= 0) {
    enter_procedure(proc, args, n);
    return CALL_DONE;
  }
  *routine_args = args;
  *routine_nargs = n;
  return p < 0 || b->dynamic_count == DYN_RECORD ? CALL_COUNTED : CALL_FIXED;
}

int record_constructor(int nargs, Descriptor* args) {
  addr_t proc = args[0].val;
  int32_t fields = block<ProcBlock>(proc)->param_count;
  addr_t rec = alloc_record(uint32_t(fields), proc);
  if (!rec) return raise_pending_error();
  RecordBlock* r = block<RecordBlock>(rec);
  for (int i = 1; i <= nargs && i <= fields; ++i) {
    Descriptor v = args[i];
    dereference(v);
    // Fields receive dereferenced values; args[0] is replaced only afterwards.
    r->fields[i - 1] = v;
  }
  args[0] = make_block_value(TC_RECORD, rec);
  return STATUS_SUCCEED;
}

int field_routine(int, Descriptor* args) {
  dereference(args[1]);
  if (args[1].tag != TAG_RECORD) {
    run_error(107, args[1]);
    return STATUS_FAIL;
  }
  addr_t rec = args[1].val;
  const ProcBlock* constructor = block<ProcBlock>(block<RecordBlock>(rec)->constructor);
  uint32_t f = args[2].val;
  int32_t r = constructor->static_count;
  int32_t j = -1;
  // The table has one row per field number and one column per record type, numbered from 1. For f
  // = 2, three record types and r = 2, the index is 7. A negative entry means the record lacks the
  // field.
  uint64_t index = uint64_t(f) * program.record_count + uint32_t(r) - 1;
  uint64_t entries = (program.field_names - program.field_table) / 2;
  if (r >= 1 && uint32_t(r) <= program.record_count && index < entries) {
    int16_t entry;
    std::memcpy(&entry, host_ptr(program.field_table + 2 * uint32_t(index)), 2);
    j = entry;
  }
  if (j < 0 || j >= constructor->param_count) {
    run_error(207, args[1]);
    return STATUS_FAIL;
  }
  // The result is a variable, not a value: the tag carries the field's offset in words from the
  // start of the record block, so the field can be assigned to.
  args[0] = {TAG_VAR + uint32_t(offsetof(RecordBlock, fields) + sizeof(Descriptor) * j) / 4, rec};
  return STATUS_SUCCEED;
}

int limit_routine(int, Descriptor* args) {
  dereference(args[0]);
  int32_t limit;
  if (!arg_integer(args, 0, &limit)) return STATUS_FAIL;
  args[0] = make_int(limit);
  if (limit < 0) {
    run_error(205, args[0]);
    return STATUS_FAIL;
  }
  // A limit of zero fails without an error, whereas a negative one raises error 205.
  return limit == 0 ? STATUS_FAIL : STATUS_SUCCEED;
}

int list_build_routine(int nargs, Descriptor* args) {
  return make_list(nargs, addr_of(args)) ? STATUS_SUCCEED : STATUS_FAIL;
}

// Replaces the list on top of the stack with its elements and returns their number, or -1 after an
// error.
int spread_list_arguments() {
  addr_t top = stack_top - 4;
  dereference(desc_at(top));
  if (desc_at(top).tag != TAG_LIST) {
    op_args = top - 8;
    run_error(108, desc_at(top));
    return -1;
  }
  addr_t list = desc_at(top).val;
  uint32_t size = block<ListBlock>(list)->size;
  stack_top -= 8;
  // Room for the whole list is checked once, before anything is pushed.
  uint64_t room = uint64_t(stack_top) + 8 * uint64_t(size) + stack_reach;
  if (room > eval_stack_limit()) run_error_fatal(301);
  for (addr_t eb = block<ListBlock>(list)->first_block; eb; eb = block<ListElemBlock>(eb)->next_block) {
    const ListElemBlock* e = block<ListElemBlock>(eb);
    for (uint32_t k = 0; k < e->used_count; ++k) {
      stack_top += 8;
      // Slots are used circularly: with 8 slots, first_index 6 and 4 used, the order is 6, 7, 0,
      // 1.
      desc_at(stack_top - 4) = e->slots[(e->first_index + k) % e->slot_count];
    }
  }
  return int(size);
}

int fn_args(int, Descriptor* args) {
  if (args[1].tag != TAG_PROC) {
    run_error(106, args[1]);
    return STATUS_FAIL;
  }
  // The count is passed on with its sign, so a procedure with two fixed parameters and a list
  // gives -3.
  args[0] = make_int(block<ProcBlock>(args[1].val)->param_count);
  return STATUS_SUCCEED;
}

int fn_function(int, Descriptor* args) {
  for (uint32_t i = 0; i < function_table_size(); ++i) {
    addr_t name = function_table_name(i);
    args[0] = make_string(uint32_t(std::strlen(reinterpret_cast<const char*>(host_ptr(name)))), name);
    int status = suspend(args);
    // STATUS_FAIL from suspend moves on to the next name; any other status ends the generator and
    // is handed to the caller.
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

}  // namespace tarn
