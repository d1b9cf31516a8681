// The function that asks the storage manager for a collection: collect.
#include "errors.h"
#include "functions.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

// collect(i, j): a collection of kind i (0 to 3) that leaves j bytes free in
// the current region of the kind; fails when the collection does.
int fn_collect(int, Descriptor* args) {
  int32_t i, j;
  if (!arg_integer(args, 1, 0, &i) || !arg_integer(args, 2, 0, &j)) return STATUS_FAIL;
  // Both are converted before either is checked, and j is checked first.
  if (j < 0) {
    run_error_int(205, j);
    return STATUS_FAIL;
  }
  if (i < COLLECT_NONE || i > COLLECT_BLOCKS) {
    run_error_int(205, i);
    return STATUS_FAIL;
  }
  if (!garbage_collect(CollectKind(i), uint32_t(j))) return STATUS_FAIL;
  args[0] = NULL_DESC;
  return STATUS_SUCCEED;
}

}  // namespace tarn
