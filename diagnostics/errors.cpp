// Run-time errors, their conversion to failure, the report, and the ends of
// the process.
#include "errors.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>

#include "convert.h"
#include "diagnostics_internal.h"
#include "frames.h"
#include "functions.h"
#include "icode.h"
#include "keywords.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"

namespace tarn {

// The entry numbered 0 ends the table, and error_text stops at it; new messages must go before it.
const ErrorEntry error_table[] = {
    {101, "integer expected or out of range"},
    {102, "numeric expected"},
    {103, "string expected"},
    {104, "cset expected"},
    {105, "file expected"},
    {106, "procedure or integer expected"},
    {107, "record expected"},
    {108, "list expected"},
    {109, "string or file expected"},
    {110, "string or list expected"},
    {111, "variable expected"},
    {112, "invalid type to size operation"},
    {113, "invalid type to random operation"},
    {114, "invalid type to subscript operation"},
    {115, "list, set, or table expected"},
    {116, "invalid type to element generator"},
    {117, "missing main procedure"},
    {118, "co-expression expected"},
    {119, "set expected"},
    {120, "two csets or two sets expected"},
    {121, "function not supported"},
    {122, "set or table expected"},
    {123, "invalid type"},
    {124, "table expected"},
    {125, "list or set expected"},
    {201, "division by zero"},
    {202, "remaindering by zero"},
    {203, "integer overflow"},
    {204, "real overflow, underflow, or division by zero"},
    {205, "value out of range"},
    {206, "negative first argument to real exponentiation"},
    {207, "invalid field name"},
    {208, "second and third arguments to map of unequal length"},
    {209, "invalid second argument to open"},
    {210, "non-ascending arguments to detab/entab"},
    {211, "by value equal to zero"},
    {212, "attempt to read file not open for reading"},
    {213, "attempt to write file not open for writing"},
    {214, "input/output error"},
    {215, "attempt to refresh &main"},
    {216, "external function not found"},
    {301, "evaluation stack overflow"},
    {302, "system stack overflow"},
    {303, "inadequate space for evaluation stack"},
    {304, "inadequate space in qualifier list"},
    {305, "inadequate space for static allocation"},
    {306, "inadequate space in string region"},
    {307, "inadequate space in block region"},
    {308, "system stack overflow in co-expression"},
    {316, "interpreter stack too large"},
    {318, "co-expression stack too large"},
    {402, "program not compiled with debugging option"},
    {500, "program malfunction"},
    {0, nullptr},
};

// Two errors are kept apart here: the last one raised, and a pending one that a failing routine
// leaves for its caller to raise with run_error(0).
ErrorState error_state;
bool core_dump_mode = false;

namespace {

// The offending values of the last error and of the pending one.
void visit_error_roots(RootVisitor& v) {
  // These descriptors outlive the calls that set them and lie outside the evaluation stack, so the
  // collector has to be told of them.
  v.native_root(&error_state.value);
  v.native_root(&error_state.pending_value);
}
const RootSourceRegistration error_roots(visit_error_roots);

}  // namespace

const char* error_text(int number) {
  for (const ErrorEntry* e = error_table; e->number > 0; ++e)
    if (e->number == number) return e->message;
  // An unknown number gives an empty text and not null, so callers can print it or take its
  // length; runerr lets a program raise any positive number.
  return "";
}

addr_t error_text_address(int number) {
  // Messages are copied into static data once, so &errortext can refer to
  // them without allocating.
  static std::map<int, addr_t> copies;
  auto it = copies.find(number);
  if (it != copies.end()) return it->second;
  const char* text = error_text(number);
  uint32_t n = uint32_t(std::strlen(text));
  // The 0 for a number without a message is remembered too, so each number is looked up in the
  // table once.
  return copies[number] = n ? static_text(text, n) : 0;
}

// Setting a pending error raises nothing. This form also clears the value, so that one left by an
// earlier error is not reported with the new number.
void set_pending_error(int number) {
  error_state.pending_number = number;
  error_state.pending_value = NULL_DESC;
  error_state.pending_has_value = false;
}

void set_pending_error(int number, const Descriptor& value) {
  error_state.pending_number = number;
  error_state.pending_value = value;
  error_state.pending_has_value = true;
}

void errout_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(errout_stream(), format, ap);
  va_end(ap);
}

void errout_flush() { std::fflush(errout_stream()); }

void normal_exit(int status) {
  flush_all_streams();
  std::exit(status);
}

void fatal_exit() {
  errout_flush();
  if (core_dump_mode) {
    // The abort message goes to the standard error handle itself, written
    // raw: the program may have closed the stream that wrapped it.
    static const char text[] = "Abnormal program termination\n";
    // The length leaves out the terminating zero.
    ssize_t written = ::write(2, text, sizeof text - 1);
    (void)written;
    // Unlike normal_exit, this runs no exit handlers and does not flush the other streams.
    std::_Exit(3);
  }
  normal_exit(1);
}

void startup_error(const char* name, const char* message) {
  if (name)
    errout_printf("error in startup code\n%s: %s\n", name, message);
  else
    errout_printf("error in startup code\n%s\n", message);
  fatal_exit();
}

// &error is not consulted here, so a system error cannot be converted to failure and always ends
// the process.
void system_error(const char* message) {
  errout_printf("System error");
  // Without an active procedure there is no source position to look up from ipc.
  if (proc_frame)
    errout_printf(" at line %ld in %s", long(source_line_at(ipc)), source_file_at(ipc));
  else
    errout_printf(" in startup code");
  errout_printf("\n%s\n", message);
  fatal_exit();
}

namespace {

void record_error(int number, const Descriptor* value) {
  // Number 0 stands for the pending error, which is copied and not cleared. Any other number comes
  // with its own value, where a null pointer means that there is none.
  if (number == 0) {
    error_state.number = error_state.pending_number;
    error_state.value = error_state.pending_value;
    error_state.has_value = error_state.pending_has_value;
  } else {
    error_state.number = number;
    error_state.value = value ? *value : NULL_DESC;
    error_state.has_value = value != nullptr;
  }
}

// Returns only when the error is converted to failure, so callers of run_error must be ready to go
// on and fail. The error has been recorded by then in either case.
void raise_recorded() {
  // &error converts errors to failure while it is non-zero; a large integer
  // assigned to it counts as non-zero without end.
  if (proc_frame && kw_error) {
    Descriptor& conversion = desc_at(kw_error);
    if (conversion.tag != TAG_INTEGER || conversion.val != 0) {
      // Each conversion uses up one count: with &error at 2, two errors become failures and the
      // third ends the program. A negative count moves away from zero.
      if (conversion.tag == TAG_INTEGER) conversion.val = uint32_t(int32_t(conversion.val) - 1);
      return;
    }
  }
  if (proc_frame) {
    errout_printf("\nRun-time error %d\n", error_state.number);
    errout_printf("File %s; Line %ld\n", source_file_at(ipc), long(source_line_at(ipc)));
  } else {
    errout_printf("\nRun-time error %d in startup code\n", error_state.number);
  }
  errout_printf("%s\n", error_text(error_state.number));
  // The offending value and the traceback share one bound.
  BoundedOutput report(errout_stream(), OUTPUT_BOUND);
  if (error_state.has_value) {
    errout_printf("offending value: ");
    // Only what goes through report counts against the bound. The headings go straight to the
    // stream, so "Trace back:" appears even when the value has used up all the room.
    write_image(report, error_state.value, 0);
    errout_printf("\n");
  }
  if (proc_frame) {
    errout_printf("Trace back:\n");
    write_traceback(report);
  }
  fatal_exit();
}

}  // namespace

void run_error(int number) {
  record_error(number, nullptr);
  raise_recorded();
}

void run_error(int number, const Descriptor& value) {
  record_error(number, &value);
  raise_recorded();
}

// The value is made into a descriptor and passed by way of the pending error, which replaces one
// that was already pending.
void run_error_int(int number, int32_t value) {
  set_pending_error(number, make_int(value));
  run_error(0);
}

void run_error_real(int number, double value) {
  addr_t blk = alloc_real(value);
  // When no block can be had for the value, the given number is dropped and the error left pending
  // by the allocation is raised instead.
  if (blk) set_pending_error(number, make_block_value(TC_REAL, blk));
  run_error(0);
}

void run_error_fatal(int number) {
  // raise_recorded converts errors while &error is non-zero, so it is set to zero first. kw_error
  // can itself be zero, and then there is no variable to set.
  if (kw_error) desc_at(kw_error) = make_int(0);
  run_error(number);
  fatal_exit();  // not reached: a fatal error is never converted
}

void run_error_fatal(int number, const Descriptor& value) {
  if (kw_error) desc_at(kw_error) = make_int(0);
  run_error(number, value);
  fatal_exit();
}

int fn_runerr(int nargs, Descriptor* args) {
  int32_t n;
  if (!arg_integer(args, 1, &n)) return STATUS_FAIL;
  // Zero must not reach run_error, where it would raise the pending error instead of one chosen by
  // the program.
  if (n <= 0) {
    run_error_int(205, n);
    return STATUS_FAIL;
  }
  // The argument count decides, not the value: a null given as second argument is still reported
  // as the offending value.
  if (nargs >= 2)
    run_error(n, args[2]);
  else
    run_error(n);
  // Reached only when the error was converted to failure.
  return STATUS_FAIL;
}

// Only the last error is forgotten; a pending error and the count in &error stay as they are.
int fn_errorclear(int, Descriptor* args) {
  error_state.number = 0;
  error_state.value = NULL_DESC;
  error_state.has_value = false;
  args[0] = NULL_DESC;
  return STATUS_SUCCEED;
}

}  // namespace tarn
