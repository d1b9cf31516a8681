// The size operator *x.
#include <bit>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "operators.h"

namespace tarn {

// Dispatches on the kind of the operand: strings, lists, sets, tables and co-expressions report a
// number already stored with them, a record reports the field count of its constructor, and a cset
// is counted once. A value of another type is measured as the string it converts to, with error
// 112 when there is none.
int op_size(int, Descriptor* args) {
  const Descriptor& x = args[1];
  int32_t n;
  if (is_qualifier(x)) {
    n = int32_t(string_length(x));
  } else {
    switch (x.tag) {
      case TAG_CSET: {
        CsetBlock* c = block<CsetBlock>(x.val);
        // A negative size marks a cset not yet counted, so an empty one, kept as 0, is not counted
        // again.
        if (c->size < 0) {
          // Counted on first use and kept in the block.
          int count = 0;
          for (uint16_t w : c->bits) count += std::popcount(w);
          c->size = count;
        }
        n = c->size;
        break;
      }
      case TAG_RECORD:
        n = block<ProcBlock>(block<RecordBlock>(x.val)->constructor)->param_count;
        break;
      case TAG_LIST:
        n = int32_t(block<ListBlock>(x.val)->size);
        break;
      case TAG_SET:
        n = int32_t(block<SetBlock>(x.val)->size);
        break;
      case TAG_TABLE:
        n = int32_t(block<TableBlock>(x.val)->size);
        break;
      case TAG_COEXPR:
        n = int32_t(block<CoexprBlock>(x.val)->result_count);
        break;
      default: {
        ConversionBuffer buffer;
        Descriptor s;
        if (!to_string_in(x, &s, buffer)) {
          run_error(112, x);
          return STATUS_FAIL;
        }
        n = int32_t(string_length(s));
      }
    }
  }
  args[0] = make_int(n);
  return STATUS_SUCCEED;
}

}  // namespace tarn
