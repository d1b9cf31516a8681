// What every routine shares: suspension of a result, the pending error, and
// the conversions of arguments with the error each raises.
#include "routine.h"

#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "interp.h"

namespace tarn {

// Runs the interpreter nested inside the calling routine, whose locals stay alive meanwhile.
// STATUS_FAIL on return asks the routine for its next result; any other status has to be passed
// up.
int suspend(Descriptor* args) { return interp(GEN_BUILTIN, addr_of(args)); }

// Number 0 selects the error already recorded by the callee that failed.
int raise_pending_error() {
  run_error(0);
  return STATUS_FAIL;
}

namespace {

// The outcome of converting args[i]: error `number` with it on failure.
bool converted(bool ok, int number, Descriptor* args, int i) {
  // run_error may return, so the false result matters: the calling routine must then fail without
  // using its output.
  if (!ok) run_error(number, args[i]);
  return ok;
}

}  // namespace

bool arg_integer(Descriptor* args, int i, int32_t* out) {
  return converted(to_integer(args[i], out), 101, args, i);
}

bool arg_integer(Descriptor* args, int i, int32_t dflt, int32_t* out) {
  return converted(default_integer(args[i], dflt, out), 101, args, i);
}

// Converts into a local first, so that args[i] still holds the original operand when error 101
// reports it.
bool arg_truncated_integer(Descriptor* args, int i) {
  Descriptor v;
  if (!converted(to_truncated_integer(args[i], &v), 101, args, i)) return false;
  args[i] = v;
  return true;
}

bool arg_real(Descriptor* args, int i, double* out) {
  return converted(to_real(args[i], out), 102, args, i);
}

bool arg_string(Descriptor* args, int i, Descriptor* out) {
  return converted(to_string(args[i], out), 103, args, i);
}

// The result may lie in buf, so it is valid only while the caller keeps buf alive.
bool arg_string(Descriptor* args, int i, Descriptor* out, ConversionBuffer& buf) {
  return converted(to_string_in(args[i], out, buf), 103, args, i);
}

bool arg_string(Descriptor* args, int i, const Descriptor& dflt, Descriptor* out,
                ConversionBuffer& buf) {
  return converted(default_string_in(args[i], dflt, out, buf), 103, args, i);
}

// The resulting length includes the NUL.
bool arg_nul_string(Descriptor* args, int i, Descriptor* out) {
  return converted(to_nul_string(args[i], out), 103, args, i);
}

bool arg_cset(Descriptor* args, int i, Descriptor* out, CsetBuffer& cs) {
  return converted(to_cset_in(args[i], out, cs), 104, args, i);
}

bool arg_cset(Descriptor* args, int i, addr_t dflt, Descriptor* out, CsetBuffer& cs) {
  return converted(default_cset_in(args[i], dflt, out, cs), 104, args, i);
}

}  // namespace tarn
