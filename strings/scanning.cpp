// String scanning: the scanning operator, its end, and the matching
// routines move, tab, pos and =s.
#include "errors.h"
#include "frames.h"
#include "operators.h"

namespace tarn {

int op_scan(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

int op_escan(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

int op_tabmat(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace tarn
