// String concatenation.
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "operators.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

int op_cat(int, Descriptor* args) {
  Roots<2> r;
  for (int k = 1; k <= 2; ++k) {
    Descriptor s;
    if (!to_string(args[k], &s)) {
      run_error(103, args[k]);
      return STATUS_FAIL;
    }
    r[k - 1] = s;
  }
  uint32_t n = string_length(r[0]) + string_length(r[1]);
  if (!reserve_string(n)) {
    run_error(0);
    return STATUS_FAIL;
  }
  addr_t chars = alloc_string(string_chars(r[0]), string_length(r[0]));
  addr_t rest = alloc_string(string_chars(r[1]), string_length(r[1]));
  args[0] = make_string(n, string_length(r[0]) ? chars : rest);
  return STATUS_SUCCEED;
}

int op_lconcat(int, Descriptor*) {
  run_error(121);
  return STATUS_FAIL;
}

}  // namespace tarn
