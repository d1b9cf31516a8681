// The traceback of a run-time error report: one line per active procedure
// call, oldest first, then the line of the operation in progress.
#include <cstdio>

#include "blocks.h"
#include "builtins.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "image.h"
#include "opcodes.h"
#include "streams.h"

namespace tarn {

namespace {

std::FILE* out() { return errout_stream(); }

void image(const Descriptor& d) { outimage(out(), d, 0); }

void put_chars(const Descriptor& s) { std::fwrite(host_ptr(s.val), 1, s.tag, out()); }

// The called value's name if it is a procedure, else its image.
void callee(const Descriptor& d) {
  if (d.tag == TAG_PROC && d.val)
    put_chars(block<ProcBlock>(d.val)->name);
  else
    image(d);
}

void arguments(addr_t args, int n) {
  std::fputc('(', out());
  for (int i = 1; i <= n; ++i) {
    if (i > 1) std::fputc(',', out());
    image(desc_at(args + 8 * uint32_t(i)));
  }
  std::fputc(')', out());
}

void from_line(addr_t at) {
  uint32_t line = source_line_at(at);
  if (line != 0) std::fprintf(out(), " from line %d in %s", int(line), source_file_at(at));
}

void operation_in_progress() {
  std::fputs("   ", out());
  const Descriptor* a = op_args ? &desc_at(op_args) : nullptr;
  auto arg = [&](int i) -> const Descriptor& { return a[i]; };
  if (a) {
    switch (last_opcode) {
      case OP_CALL:
        callee(arg(0));
        arguments(op_args, op_nargs);
        break;
      case OP_CALL_WITH_LIST:
        image(arg(0));
        std::fputs(" ! ", out());
        image(arg(1));
        break;
      case OP_SECT:
        std::fputc('{', out());
        image(arg(1));
        std::fputc('[', out());
        image(arg(2));
        std::fputc(':', out());
        image(arg(3));
        std::fputs("]}", out());
        break;
      case OP_SUBSC:
        std::fputc('{', out());
        image(arg(1));
        std::fputc('[', out());
        image(arg(2));
        std::fputs("]}", out());
        break;
      case OP_TOBY:
        std::fputc('{', out());
        image(arg(1));
        std::fputs(" to ", out());
        image(arg(2));
        std::fputs(" by ", out());
        image(arg(3));
        std::fputc('}', out());
        break;
      case OP_SCAN:
        std::fputc('{', out());
        image(arg(0));
        std::fputs(" ? ..}", out());
        break;
      case OP_ACTIVATE:
        std::fputc('{', out());
        image(arg(1));
        std::fputs(" @ ", out());
        image(arg(2));
        std::fputc('}', out());
        break;
      case OP_MAKE_COEXPR:
        std::fputs("{create ..}", out());
        break;
      case OP_FIELD_REF: {
        std::fputc('{', out());
        image(arg(1));
        std::fputs(" . ", out());
        uint32_t f = arg(2).val;
        if (f < program.field_count) put_chars(desc_at(program.field_names + 8 * f));
        std::fputc('}', out());
        break;
      }
      case OP_LIMIT_START:
        std::fputs("limit counter: ", out());
        image(arg(0));
        break;
      case OP_LIST_BUILD:
        std::fputs("[ ... ]", out());
        break;
      default: {
        addr_t op = operator_block(int(last_opcode));
        if (!op || last_opcode >= OPCODE_LIMIT) break;
        const ProcBlock* b = block<ProcBlock>(op);
        std::fputc('{', out());
        if (last_opcode == OP_BANG || last_opcode == OP_RANDOM || b->param_count < 2) {
          put_chars(b->name);
          image(arg(1));
        } else {
          image(arg(1));
          std::fputc(' ', out());
          put_chars(b->name);
          std::fputc(' ', out());
          image(arg(2));
        }
        std::fputc('}', out());
      }
    }
  }
  if (ipc) from_line(ipc);
  std::fputc('\n', out());
  std::fflush(out());
}

}  // namespace

void write_traceback() {
  // Thread the frames oldest to newest through their saved-expression-frame
  // words; the process ends after the report, so the frames are not needed.
  addr_t newer = 0;
  addr_t oldest = 0;
  for (addr_t pf = proc_frame; pf; pf = block<ProcFrame>(pf)->saved_proc_frame) {
    oldest = pf;
  }
  for (addr_t pf = proc_frame; pf;) {
    ProcFrame* f = block<ProcFrame>(pf);
    addr_t older = f->saved_proc_frame;
    f->saved_expr_frame = newer;
    newer = pf;
    pf = older;
  }
  for (addr_t pf = oldest; pf; pf = block<ProcFrame>(pf)->saved_expr_frame) {
    const ProcFrame* f = block<ProcFrame>(pf);
    addr_t args = pf - 8 * (f->arg_count + 1);
    const Descriptor& proc = desc_at(args);
    std::fputs("   ", out());
    if (proc.val == 0) {
      std::fputs("????", out());
    } else {
      callee(proc);
      arguments(args, int(f->arg_count));
    }
    from_line(f->return_address - CALL_INSTR_SIZE);
    std::fputc('\n', out());
    std::fflush(out());
  }
  operation_in_progress();
}

}  // namespace tarn
