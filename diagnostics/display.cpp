// display, which lists the identifiers of the active procedures and the
// globals with the images of their values, and name, which gives the name
// of a variable as a string.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "coexpr.h"
#include "convert.h"
#include "diagnostics_internal.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "icode.h"
#include "image.h"
#include "keywords.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"

namespace tarn {

namespace {

void put_chars(std::FILE* f, const Descriptor& s) {
  std::fwrite(string_bytes(s), 1, string_length(s), f);
}

// "   NAME = IMAGE" and a newline.
void identifier_line(std::FILE* f, const Descriptor& name, const Descriptor& value) {
  std::fputs("   ", f);
  put_chars(f, name);
  std::fputs(" = ", f);
  // outimage makes a new BoundedOutput on each call, so the bound applies to each value and not to
  // the whole listing. Depth 0 lets a list or record show its members.
  outimage(f, value, 0);
  std::fputc('\n', f);
}

// param_count can be negative; its magnitude is the number of parameter names and of argument
// slots.
uint32_t param_total(const ProcBlock* p) {
  return uint32_t(p->param_count < 0 ? -p->param_count : p->param_count);
}

// What display reads of an active procedure is there: a procedure block
// with a name for each parameter, local and static, the parameters between
// the procedure descriptor and the frame, the locals on the stack above it
// and the statics among the program's.
bool sound_locals(const Descriptor& proc, addr_t args, addr_t frame) {
  if (proc.tag != TAG_PROC || !sound_block(proc.val, TC_PROC)) return false;
  const ProcBlock* p = block<ProcBlock>(proc.val);
  // Negative counts are refused here, before the casts below would turn them into large unsigned
  // numbers.
  if (p->dynamic_count < 0 || p->static_count < 0) return false;
  // The counts are widened to 64 bits so that sums and products of damaged ones do not wrap round
  // and pass the limits.
  const uint64_t params = param_total(p), locals = uint32_t(p->dynamic_count),
                 statics = uint32_t(p->static_count), names = params + locals + statics;
  // The name table must fit in the block before the loop below reads it. With 2 parameters, the
  // second test asks for 24 bytes between args and frame: the procedure descriptor and two
  // arguments.
  if (PROC_BLOCK_BASE + sizeof(Descriptor) * names > p->block_size ||
      args + sizeof(Descriptor) * (params + 1) > frame ||
      frame + sizeof(ProcFrame) + sizeof(Descriptor) * locals > eval_stack_limit() ||
      p->first_static + statics > program.static_count)
    return false;
  for (uint64_t k = 0; k < names; ++k)
    if (!sound_name(p->local_names[k])) return false;
  return true;
}

}  // namespace

int fn_display(int, Descriptor* args) {
  int32_t levels = call_depth;
  // A null first argument keeps the default, which is all levels. The argument is converted into
  // levels only when one is given.
  if (!is_null(args[1]) && !arg_integer(args, 1, &levels)) return STATUS_FAIL;
  std::FILE* f;
  if (is_null(args[2])) {
    f = errout_stream();
  } else {
    if (args[2].tag != TAG_FILE) {
      run_error(105, args[2]);
      return STATUS_FAIL;
    }
    if (!file_open_for(block_of(args[2]), FILE_OUT)) {
      run_error(213, args[2]);
      return STATUS_FAIL;
    }
    f = start_writing(block_of(args[2]));
  }
  if (levels < 0) {
    run_error_int(205, levels);
    return STATUS_FAIL;
  }
  // The loop below is also held to the number of calls actually found on the stack, so call_depth
  // alone is not relied on.
  if (levels > call_depth) levels = call_depth;

  const CoexprBlock* c = block<CoexprBlock>(current_coexpr);
  std::fprintf(f, "co-expression_%ld(%ld)\n\n", long(c->serial), long(c->result_count));
  // The heading leaves the buffer before the stack is walked, since a damaged link ends the
  // process, and in core dump mode fatal_exit flushes only the error output.
  std::fflush(f);

  // All links are checked before the first identifier is listed. The newest call comes first, so
  // level 0 is the running procedure.
  const std::vector<ActiveCall> calls = active_calls("display: damaged frame link on the stack");
  for (int32_t level = 0; level < levels && size_t(level) < calls.size(); ++level) {
    const addr_t frame = calls[size_t(level)].frame, base = calls[size_t(level)].args;
    const Descriptor& proc = desc_at(base);
    // This must come before anything is read through proc: the loops below take the counts and
    // names of its block as they are.
    if (!sound_locals(proc, base, frame)) system_error("display: damaged procedure frame on the stack");
    const ProcBlock* p = block<ProcBlock>(proc.val);
    put_chars(f, p->name);
    std::fputs(" local identifiers:\n", f);
    uint32_t params = param_total(p);
    // k runs on through all three loops, because local_names holds parameters, then locals, then
    // statics. With 2 parameters, 1 local and 1 static, the static's name is at index 3.
    uint32_t k = 0;
    for (uint32_t i = 0; i < params; ++i, ++k)
      identifier_line(f, p->local_names[k], desc_at(base + 8 * (i + 1)));
    for (int32_t i = 0; i < p->dynamic_count; ++i, ++k)
      identifier_line(f, p->local_names[k], desc_at(frame + sizeof(ProcFrame) + 8 * uint32_t(i)));
    // The statics of all procedures share one array; first_static is the index at which this
    // procedure's own begin.
    for (int32_t i = 0; i < p->static_count; ++i, ++k)
      identifier_line(f, p->local_names[k],
                      desc_at(program.statics + 8 * (p->first_static + uint32_t(i))));
  }

  // The globals by name; names are distinct, so any correct sort gives the
  // same order.
  std::vector<uint32_t> order(program.global_count);
  // Indexes are sorted rather than the names, so that each name stays paired with the value at the
  // same index and the program's arrays keep their order.
  for (uint32_t i = 0; i < program.global_count; ++i) order[i] = i;
  auto name_of = [](uint32_t i) { return string_text(desc_at(program.global_names + 8 * i)); };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return name_of(a) < name_of(b); });
  std::fputs("\nglobal identifiers:\n", f);
  for (uint32_t i : order)
    identifier_line(f, desc_at(program.global_names + 8 * i), desc_at(program.globals + 8 * i));
  std::fflush(f);
  args[0] = NULL_DESC;
  return STATUS_SUCCEED;
}

namespace {

enum NameOutcome { NAME_STORED, NAME_BUILT, NAME_FAILED };

// The name of the variable v: either a stored name string (in *stored) or a
// text built in *text. NAME_FAILED after an error was converted to failure.
NameOutcome variable_name(const Descriptor& v, Descriptor* stored, std::string* text) {
  if (is_trapped(v)) {
    switch (type_code(v)) {
      case TC_KEYWORD_POS: *text = "&pos"; return NAME_BUILT;
      case TC_KEYWORD_SUBJECT: *text = "&subject"; return NAME_BUILT;
      case TC_KEYWORD_WINDOW: *text = "&window"; return NAME_BUILT;
      case TC_KEYWORD_STRING: *text = "&progname"; return NAME_BUILT;
      case TC_KEYWORD_INT:
        if (v.val == kw_random) *text = "&random";
        else if (v.val == kw_trace) *text = "&trace";
        else if (v.val == kw_error) *text = "&error";
        else system_error("name: unknown integer keyword variable");
        return NAME_BUILT;
      case TC_KEYWORD_EVENT: system_error("name: unknown event keyword variable");
      case TC_SUBSTRING_TV: {
        const SubstringTvBlock* tv = block<SubstringTvBlock>(v.val);
        // Both are read before the recursive call, which can allocate when it builds the image of
        // a table key; tv is not used after that call.
        uint32_t position = tv->position, length = tv->length;
        Descriptor inner;
        NameOutcome o = variable_name(tv->variable, &inner, text);
        if (o == NAME_FAILED) return o;
        // A stored name is copied into text first, since the range has to be appended to it.
        if (o == NAME_STORED) *text = std::string(string_text(inner));
        char range[48];
        // The range is written by its two end positions: position 2 and length 3 give "[2:5]". A
        // substring of a substring gets one range after another.
        std::snprintf(range, sizeof range, "[%ld:%ld]", long(position), long(position + length));
        *text += range;
        return NAME_BUILT;
      }
      case TC_TABLE_ELEM_TV:
        break;  // below, with table elements
      default: system_error("name: cannot determine variable name");
    }
  }

  addr_t blk = v.val;
  addr_t target = variable_target(v);
  // A zero offset means the variable is a global, static, parameter or local; otherwise blk is the
  // start of a block whose first word tells its kind.
  uint32_t offset = v.tag & OFFSET_MASK;
  if (is_trapped(v) || (offset != 0 && word_at(blk) == TC_TABLE_ELEM)) {
    // Table element blocks and their trapped variables share their layout.
    Roots<2> held;
    // The key and its image are held in roots because build_image can allocate, and blk is not
    // used again after it.
    held[0] = block<TableElemBlock>(blk)->key;
    if (!build_image(held[0], &held[1])) {
      // Number 0 raises the error that build_image left pending; control comes back only when
      // &error turned it into failure.
      run_error(0);
      return NAME_FAILED;
    }
    *text = "T[";
    *text += string_text(held[1]);
    *text += "]";
    return NAME_BUILT;
  }

  if (offset == 0) {
    // A global's name has the same index as its value: a target 24 bytes past program.globals
    // takes name 3.
    if (target >= program.globals && target < program.globals + 8 * program.global_count) {
      *stored = desc_at(program.global_names + 8 * ((target - program.globals) / 8));
      return NAME_STORED;
    }
    const ProcBlock* p = proc_frame ? block<ProcBlock>(desc_at(arg_base).val) : nullptr;
    if (target >= program.statics && target < program.statics + 8 * program.static_count) {
      // The subtraction is signed so that a static of another procedure with lower indexes is
      // noticed: static 3 with first_static 5 gives -2. Only the running procedure's statics can
      // be named, as the names come from its block.
      int64_t k = int64_t((target - program.statics) / 8) - int64_t(p ? p->first_static : 0);
      if (!p || k < 0 || k >= p->static_count)
        system_error("name: unreferencable static variable");
      *stored = p->local_names[param_total(p) + uint32_t(p->dynamic_count) + uint32_t(k)];
      return NAME_STORED;
    }
    if (p) {
      uint32_t params = param_total(p);
      // arg_base itself holds the procedure descriptor, so it is excluded and the last parameter,
      // at arg_base + 8 * params, is included. A target of arg_base + 16 is the second parameter,
      // name index 1.
      if (target > arg_base && target <= arg_base + 8 * params && (target - arg_base) % 8 == 0) {
        *stored = p->local_names[(target - arg_base) / 8 - 1];
        return NAME_STORED;
      }
      addr_t locals = proc_frame + sizeof(ProcFrame);
      if (target >= locals && target < locals + 8 * uint32_t(p->dynamic_count) &&
          (target - locals) % 8 == 0) {
        *stored = p->local_names[params + (target - locals) / 8];
        return NAME_STORED;
      }
    }
    system_error("name: cannot determine variable name");
  }

  char piece[32];
  switch (word_at(blk)) {
    case TC_RECORD: {
      const RecordBlock* r = block<RecordBlock>(blk);
      const ProcBlock* constructor = block<ProcBlock>(r->constructor);
      // The byte distance from the first field gives the index of the field's name in the
      // constructor: 16 bytes is field 2, the third name.
      uint32_t field = (target - (blk + offsetof(RecordBlock, fields))) / 8;
      *text = std::string(string_text(constructor->name));
      *text += ".";
      *text += string_text(constructor->local_names[field]);
      return NAME_BUILT;
    }
    case TC_LIST_ELEM: {
      const ListElemBlock* e = block<ListElemBlock>(blk);
      // k is the element's place in its own block, counted from 1. The slots form a ring that
      // starts at first_index, so an element that has wrapped round gives zero or less and is
      // corrected by slot_count: slot 1 with first_index 6 and 8 slots gives -4, then 4.
      int64_t k = int64_t((target - (blk + offsetof(ListElemBlock, slots))) / 8) -
                  int64_t(e->first_index) + 1;
      if (k <= 0) k += e->slot_count;
      // Adding the elements in use in the earlier blocks turns the place in the block into the
      // position in the whole list.
      for (addr_t b = e->prev_block; b; b = block<ListElemBlock>(b)->prev_block)
        k += block<ListElemBlock>(b)->used_count;
      std::snprintf(piece, sizeof piece, "L[%ld]", long(k));
      *text = piece;
      return NAME_BUILT;
    }
    default:
      system_error("name: invalid structure reference");
  }
}

}  // namespace

int fn_name(int, Descriptor* args) {
  if (!is_variable(args[1])) {
    run_error(111, args[1]);
    return STATUS_FAIL;
  }
  Descriptor stored;
  std::string text;
  switch (variable_name(args[1], &stored, &text)) {
    case NAME_FAILED: return STATUS_FAIL;
    // A stored name is returned as it is, without allocating a new string.
    case NAME_STORED: args[0] = stored; return STATUS_SUCCEED;
    case NAME_BUILT: break;
  }
  addr_t chars = alloc_string_from(text.data(), uint32_t(text.size()));
  // A built text has at least its brackets, dot or keyword name, so it is not empty and a zero
  // address can only mean that the allocation failed.
  if (!chars) return raise_pending_error();
  args[0] = make_string(uint32_t(text.size()), chars);
  return STATUS_SUCCEED;
}

}  // namespace tarn
