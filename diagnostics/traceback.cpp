// The traceback of a run-time error report: one line per active procedure
// call, oldest first, then the line of the operation in progress.
#include <cstddef>
#include <cstdio>
#include <vector>

#include "blocks.h"
#include "builtins.h"
#include "diagnostics_internal.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "opcodes.h"
#include "streams.h"

namespace tarn {

namespace {

void image(BoundedOutput& out, const Descriptor& d) { write_image(out, d, 0); }

void put_chars(BoundedOutput& out, const Descriptor& s) { out.write(host_ptr(s.val), s.tag); }

// The called value's name if it is a procedure, else its image.
void callee(BoundedOutput& out, const Descriptor& d) {
  // The block is checked before its name is read, since a report may be written when the data is
  // damaged; anything that does not pass is left to the image writer.
  if (d.tag == TAG_PROC && sound_block(d.val, TC_PROC))
    put_chars(out, block<ProcBlock>(d.val)->name);
  else
    image(out, d);
}

// As in a trace line, slot 0 is the callee and arguments start at slot 1. The loop stops early
// once the output allowance is spent, so a huge argument count cannot keep it running.
void arguments(BoundedOutput& out, addr_t args, int n) {
  out.put('(');
  for (int i = 1; i <= n && !out.spent(); ++i) {
    if (i > 1) out.put(',');
    image(out, desc_at(args + 8 * uint32_t(i)));
  }
  out.put(')');
}

void from_line(BoundedOutput& out, addr_t at) {
  uint32_t line = source_line_at(at);
  if (line != 0) out.printf(" from line %d in %s", int(line), source_file_at(at));
}

void end_line(BoundedOutput& out) {
  // The newline goes directly to the stream and not through out, so the line is ended even when
  // the allowance is spent.
  std::fputc('\n', out.stream());
  std::fflush(out.stream());
}

void operation_in_progress(BoundedOutput& out) {
  out.put("   ");
  // Without an aligned, non-zero operand address the operands cannot be read; the report then
  // gives only the source line.
  const Descriptor* a = op_args && op_args % 4 == 0 ? &desc_at(op_args) : nullptr;
  auto arg = [&](int i) -> const Descriptor& { return a[i]; };
  if (a) {
    switch (last_opcode) {
      case OP_CALL:
        // For a call, slot 0 is the called value and op_nargs counts the arguments after it. The
        // operator cases below take their operands from slot 1 on, except where slot 0 is named.
        callee(out, arg(0));
        arguments(out, op_args, op_nargs);
        break;
      case OP_CALL_WITH_LIST:
        image(out, arg(0));
        out.put(" ! ");
        image(out, arg(1));
        break;
      case OP_SECT:
        out.put('{');
        image(out, arg(1));
        out.put('[');
        image(out, arg(2));
        out.put(':');
        image(out, arg(3));
        out.put("]}");
        break;
      case OP_SUBSC:
        out.put('{');
        image(out, arg(1));
        out.put('[');
        image(out, arg(2));
        out.put("]}");
        break;
      case OP_TOBY:
        out.put('{');
        image(out, arg(1));
        out.put(" to ");
        image(out, arg(2));
        out.put(" by ");
        image(out, arg(3));
        out.put('}');
        break;
      case OP_SCAN:
        out.put('{');
        image(out, arg(0));
        out.put(" ? ..}");
        break;
      case OP_ACTIVATE:
        out.put('{');
        image(out, arg(1));
        out.put(" @ ");
        image(out, arg(2));
        out.put('}');
        break;
      case OP_MAKE_COEXPR:
        out.put("{create ..}");
        break;
      case OP_FIELD_REF: {
        out.put('{');
        image(out, arg(1));
        out.put(" . ");
        // The second operand holds a field number, not a value to image. It is checked against the
        // field count before it indexes the table of names, and a number out of range leaves the
        // place after the dot empty.
        uint32_t f = arg(2).val;
        if (f < program.field_count) put_chars(out, desc_at(program.field_names + 8 * f));
        out.put('}');
        break;
      }
      case OP_LIMIT_START:
        out.put("limit counter: ");
        image(out, arg(0));
        break;
      case OP_LIST_BUILD:
        out.put("[ ... ]");
        break;
      default: {
        // Other opcodes are shown only if they have an operator block, from which the symbol and
        // the number of operands are taken.
        addr_t op = operator_block(int(last_opcode));
        if (!op || last_opcode >= OPCODE_LIMIT) break;
        const ProcBlock* b = block<ProcBlock>(op);
        out.put('{');
        // These two opcodes are written as prefix operators whatever their parameter count says,
        // as is any operator with fewer than two parameters. So a unary minus on 4 gives {-4}, and
        // a binary plus on 3 and 4 gives {3 + 4}.
        if (last_opcode == OP_BANG || last_opcode == OP_RANDOM || b->param_count < 2) {
          put_chars(out, b->name);
          image(out, arg(1));
        } else {
          image(out, arg(1));
          out.put(' ');
          put_chars(out, b->name);
          out.put(' ');
          image(out, arg(2));
        }
        out.put('}');
      }
    }
  }
  if (ipc) from_line(out, ipc);
  end_line(out);
}

// The return address of a call. The first frame of a co-expression is a
// copy of its creator's frame, which the co-expression's stack keeps without
// a caller to return to; the refresh block keeps the whole frame, and with
// it the place of the call that made the creator.
addr_t return_address(const ActiveCall& call, bool oldest) {
  const ProcFrame* f = block<ProcFrame>(call.frame);
  // Only the oldest frame of a co-expression other than the main one, with a zero return address,
  // needs the refresh block; every other frame answers for itself.
  if (!oldest || f->return_address != 0 || current_coexpr == main_coexpr) return f->return_address;
  const Descriptor& refresh = block<CoexprBlock>(current_coexpr)->refresh;
  if (refresh.tag != TAG_REFRESH || !sound_block(refresh.val, TC_REFRESH)) return 0;
  // The frame image is indexed by words, so the byte offset of the field is divided by 4.
  return block<RefreshBlock>(refresh.val)->frame_image[offsetof(ProcFrame, return_address) / 4];
}

}  // namespace

void write_traceback(BoundedOutput& out) {
  const std::vector<ActiveCall> calls = active_calls("traceback: damaged frame link on the stack");
  // active_calls lists the newest call first, so walking it backwards prints the oldest first. The
  // test decrements i before the body runs: three calls give i = 2, 1, 0.
  for (size_t i = calls.size(); i-- > 0 && !out.spent();) {
    const ActiveCall& call = calls[i];
    const Descriptor& proc = desc_at(call.args);
    out.put("   ");
    // A zero value in the procedure slot leaves no callee to show, so neither a name nor arguments
    // are printed.
    if (proc.val == 0) {
      out.put("????");
    } else {
      callee(out, proc);
      arguments(out, call.args, int(block<ProcFrame>(call.frame)->arg_count));
    }
    // The return address lies just after the call, so stepping back by one call instruction finds
    // the line of the call itself. The last entry of the list is the oldest frame: with three
    // calls, that is i = 2.
    from_line(out, return_address(call, i + 1 == calls.size()) - CALL_INSTR_SIZE);
    end_line(out);
  }
  if (!out.spent()) operation_in_progress(out);
}

}  // namespace tarn
