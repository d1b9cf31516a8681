// String scanning: the scanning operator and its end, which save, restore
// and exchange &subject and &pos around the scanning expression, and the
// matching routines move, tab, pos and =s.
#include <cstring>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "interp.h"
#include "keywords.h"
#include "operators.h"
#include "routine.h"
#include "string_routines.h"

namespace tarn {

namespace {

inline Descriptor& subject() { return desc_at(kw_subject); }
inline int32_t current_pos() { return int32_t(desc_at(kw_pos).val); }
inline void set_pos(int32_t p) { desc_at(kw_pos) = make_int(p); }

inline ProcFrame* current_proc_frame() {
  return proc_frame ? block<ProcFrame>(proc_frame) : nullptr;
}

// Suspends the result in args[0]; when resumed, puts &pos back at p and
// fails. Error 205 when the subject has meanwhile become too short for p.
int suspend_and_restore(Descriptor* args, int32_t p) {
  int status = suspend(args);
  if (status != STATUS_FAIL) return status;
  if (int64_t(p) <= int64_t(string_length(subject())) + 1) {
    set_pos(p);
    return STATUS_FAIL;
  }
  run_error(205, desc_at(kw_pos));
  return STATUS_FAIL;
}

}  // namespace

// e1 ? e2, at its start: descriptor 0 is the value of e1, descriptors 1
// and 2 the outer &subject and &pos, saved by the loop.
int op_scan(int, Descriptor* args) {
  dereference(args[0]);
  Descriptor s;
  if (!arg_string(args, 0, &s)) return STATUS_FAIL;
  subject() = s;
  set_pos(1);
  const addr_t env = addr_of(&args[1]);
  const addr_t noted = proc_frame;
  if (ProcFrame* pf = current_proc_frame(); pf && !pf->scan_env) pf->scan_env = env;
  // escan finds the saved environment through this variable.
  args[0] = make_var(env);
  int status = suspend(args);
  // A changed procedure frame means a procedure return, failure or
  // suspension has already dealt with the environment.
  if (proc_frame == noted) {
    subject() = args[1];
    set_pos(int32_t(args[2].val));
    if (ProcFrame* pf = current_proc_frame(); pf && pf->scan_env == env) pf->scan_env = 0;
  }
  return status;
}

// e1 ? e2, at its end: descriptor 0 is the variable made by op_scan,
// descriptor 1 the value of e2 (possibly a variable).
int op_escan(int, Descriptor* args) {
  const Descriptor e2 = args[1];
  args[1] = args[0];
  args[0] = e2;
  const addr_t env = args[1].val;
  exchange_scanning_environment(env);
  const addr_t noted = proc_frame;
  if (ProcFrame* pf = current_proc_frame(); pf && pf->scan_env == env) pf->scan_env = 0;
  int status = suspend(args);
  // Resumed for another result of e2, or abandoned: the inner environment
  // is current again, unless a procedure frame change has seen to it.
  if (proc_frame == noted) {
    exchange_scanning_environment(env);
    if (ProcFrame* pf = current_proc_frame(); pf && !pf->scan_env) pf->scan_env = env;
  }
  return status;
}

int fn_move(int, Descriptor* args) {
  int32_t i;
  if (!arg_integer(args, 1, &i)) return STATUS_FAIL;
  const Descriptor s = subject();
  const int32_t p = current_pos();
  const int64_t q = int64_t(p) + i;
  if (q < 1 || q > int64_t(string_length(s)) + 1) return STATUS_FAIL;
  set_pos(int32_t(q));
  args[0] = i >= 0 ? make_string(uint32_t(i), string_chars(s) + uint32_t(p) - 1)
                   : make_string(uint32_t(p - q), string_chars(s) + uint32_t(q) - 1);
  return suspend_and_restore(args, p);
}

int fn_tab(int, Descriptor* args) {
  int32_t i, q;
  if (!arg_integer(args, 1, &i)) return STATUS_FAIL;
  const Descriptor s = subject();
  if (!to_position(i, int32_t(string_length(s)), &q)) return STATUS_FAIL;
  const int32_t p = current_pos();
  set_pos(q);
  args[0] = q >= p ? make_string(uint32_t(q - p), string_chars(s) + uint32_t(p) - 1)
                   : make_string(uint32_t(p - q), string_chars(s) + uint32_t(q) - 1);
  return suspend_and_restore(args, p);
}

int fn_pos(int, Descriptor* args) {
  int32_t i, q;
  if (!arg_integer(args, 1, &i)) return STATUS_FAIL;
  if (!to_position(i, int32_t(string_length(subject())), &q) || q != current_pos())
    return STATUS_FAIL;
  args[0] = make_int(q);
  return STATUS_SUCCEED;
}

// =s: matches s at &pos and moves past it.
int op_tabmat(int, Descriptor* args) {
  Descriptor s;
  if (!arg_string(args, 1, &s)) return STATUS_FAIL;
  // Read after the conversion, which may have moved the subject.
  const Descriptor subj = subject();
  const int32_t p = current_pos();
  const uint32_t n = string_length(s);
  if (int64_t(n) > int64_t(string_length(subj)) - p + 1) return STATUS_FAIL;
  if (std::memcmp(string_bytes(s), string_bytes(subj) + uint32_t(p) - 1, n))
    return STATUS_FAIL;
  set_pos(p + int32_t(n));
  args[0] = s;
  return suspend_and_restore(args, p);
}

}  // namespace tarn
