// Trace lines for procedure calls, returns, suspensions, failures,
// resumptions and co-expression transfers, written to &errout while &trace
// is non-zero.
#include "trace.h"

#include <cstdio>
#include <cstring>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "image.h"
#include "streams.h"

namespace tarn {

namespace {

// The position prefix and the indentation of a trace line.
void trace_prefix(addr_t at) {
  std::FILE* f = errout_stream();
  uint32_t line = source_line_at(at);
  if (line > 0) {
    const char* file = source_file_at(at);
    size_t n = std::strlen(file);
    // Keeps the last 13 characters so that the column holds its width: the 15 characters of
    // "diagnostics.icn" become "agnostics.icn".
    if (n > 13) file += n - 13;
    std::fprintf(f, "%-13s: %4d  ", file, int(line));
  } else {
    std::fputs("              :      ", f);
  }
  // One bar for each level of call, so depth 2 indents by "| | ".
  for (int32_t i = 0; i < call_depth; ++i) std::fputs("| ", f);
}

void put_name(addr_t proc) {
  const Descriptor& name = block<ProcBlock>(proc)->name;
  // The length is in the tag, so the name is written by count and needs no terminating NUL.
  std::fwrite(host_ptr(name.val), 1, name.tag, errout_stream());
}

void end_line() {
  std::fputc('\n', errout_stream());
  // Flushed line by line, so a trace line is handed on before the program continues.
  std::fflush(errout_stream());
}

// The procedure block of the active procedure.
addr_t current_proc() { return desc_at(arg_base).val; }

}  // namespace

// The slot at args itself is not an argument; argument i is the descriptor at args + 8 * i, hence
// the count from 1.
void trace_call(addr_t proc, int nargs, addr_t args) {
  if (!trace_event()) return;
  trace_prefix(ipc);
  put_name(proc);
  std::fputc('(', errout_stream());
  for (int i = 1; i <= nargs; ++i) {
    if (i > 1) std::fputc(',', errout_stream());
    outimage(errout_stream(), desc_at(args + 8 * i), 0);
  }
  std::fputc(')', errout_stream());
  end_line();
}

// The procedure is passed in because the slot at arg_base holds the result by now, and
// current_proc() would read that result as if it were the procedure.
void trace_return(addr_t proc) {
  if (!trace_event()) return;
  trace_prefix(ipc - 2);
  put_name(proc);
  std::fputs(" returned ", errout_stream());
  outimage(errout_stream(), desc_at(arg_base), 0);
  end_line();
}

void trace_failure() {
  if (!trace_event()) return;
  trace_prefix(ipc - 2);
  put_name(current_proc());
  std::fputs(" failed", errout_stream());
  end_line();
}

// Unlike a return, a suspension gets its result as a parameter and leaves the procedure in the
// slot at arg_base, so current_proc() still works here.
void trace_suspension(const Descriptor& result) {
  if (!trace_event()) return;
  trace_prefix(ipc - 2);
  put_name(current_proc());
  std::fputs(" suspended ", errout_stream());
  outimage(errout_stream(), result, 0);
  end_line();
}

void trace_resumption(addr_t) {
  if (!trace_event()) return;
  trace_prefix(ipc - 2);
  put_name(current_proc());
  std::fputs(" resumed", errout_stream());
  end_line();
}

// Both from and to must be addresses of co-expression blocks, since their serial numbers are
// printed. An activation that sends 5 from number 1 to number 2 ends in "; co-expression_1 : 5 @
// co-expression_2".
void trace_transfer(TransferKind kind, const Descriptor& value, addr_t from, addr_t to) {
  if (!trace_event()) return;
  std::FILE* f = errout_stream();
  trace_prefix(ipc - 2);
  // With no argument base there is no active procedure to name, and the line goes straight to the
  // co-expression.
  if (arg_base) put_name(current_proc());
  std::fprintf(f, "; co-expression_%ld ", long(block<CoexprBlock>(from)->serial));
  switch (kind) {
    case TRANSFER_ACTIVATE:
      std::fputs(": ", f);
      outimage(f, value, 0);
      std::fputs(" @ ", f);
      break;
    case TRANSFER_RETURN:
      std::fputs("returned ", f);
      outimage(f, value, 0);
      std::fputs(" to ", f);
      break;
    // A failure carries no value, so value is not looked at.
    case TRANSFER_FAIL:
      std::fputs("failed to ", f);
      break;
  }
  std::fprintf(f, "co-expression_%ld\n", long(block<CoexprBlock>(to)->serial));
  std::fflush(f);
}

}  // namespace tarn
