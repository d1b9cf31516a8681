// The set and cset operators: ~c, x ++ y, x ** y, x -- y.
#include "errors.h"
#include "frames.h"
#include "operators.h"

namespace tarn {

namespace {

int not_yet(Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace

int op_compl(int, Descriptor* args) { return not_yet(args); }
int op_unions(int, Descriptor* args) { return not_yet(args); }
int op_inter(int, Descriptor* args) { return not_yet(args); }
int op_diff(int, Descriptor* args) { return not_yet(args); }

}  // namespace tarn
