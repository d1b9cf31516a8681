// copy(x): a one-level copy of a structure; any other value is itself.
#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "hashed.h"
#include "lists.h"
#include "roots.h"
#include "routine.h"
#include "sorting.h"
#include "storage.h"

namespace tarn {

// Picks the way to copy by the kind of args[1] and leaves the result in args[0]: immediate and
// shared kinds are passed through as they are, records are rebuilt here field by field, and lists,
// sets and tables go to their own copying helpers. A failed allocation ends in
// raise_pending_error, with args[0] not yet written.
int fn_copy(int, Descriptor* args) {
  const Descriptor& x = args[1];
  // Strings are told apart by is_qualifier, not by a tag, so this test comes before the switch.
  if (is_qualifier(x)) {
    args[0] = x;
    return STATUS_SUCCEED;
  }
  switch (x.tag) {
    case TAG_NULL:
    case TAG_INTEGER:
    case TAG_LARGE_INT:
    case TAG_REAL:
    case TAG_CSET:
    case TAG_FILE:
    case TAG_PROC:
    case TAG_COEXPR:
      args[0] = x;
      return STATUS_SUCCEED;
    case TAG_RECORD: {
      // The original stays in its argument slot, which the collector relocates.
      addr_t constructor = block<RecordBlock>(x.val)->constructor;
      uint32_t fields = uint32_t(block<ProcBlock>(constructor)->param_count);
      addr_t copy = alloc_record(fields, constructor);
      if (!copy) return raise_pending_error();
      // The allocation may have moved the original, so its address is read again from args[1];
      // nothing allocates while these two raw pointers are in use.
      const RecordBlock* from = block<RecordBlock>(args[1].val);
      RecordBlock* to = block<RecordBlock>(copy);
      // Descriptors are copied as they stand, so a list held in a field is then shared by both
      // records.
      for (uint32_t f = 0; f < fields; ++f) to->fields[f] = from->fields[f];
      args[0] = make_block_value(TC_RECORD, copy);
      return STATUS_SUCCEED;
    }
    case TAG_LIST: {
      Descriptor copy;
      if (!list_section_copy(x, 1, block<ListBlock>(x.val)->size, &copy)) return raise_pending_error();
      args[0] = copy;
      return STATUS_SUCCEED;
    }
    case TAG_SET:
    case TAG_TABLE: {
      Descriptor copy;
      if (!hashed_copy(x, &copy)) return raise_pending_error();
      args[0] = copy;
      return STATUS_SUCCEED;
    }
    default:
      run_error(123, x);
      return STATUS_FAIL;
  }
}

}  // namespace tarn
