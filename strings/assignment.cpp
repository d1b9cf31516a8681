// Reading and assigning through variables.
#include "blocks.h"
#include "errors.h"

namespace tarn {

void deref_trapped(Descriptor& d) {
  if (type_code(d) == TC_SUBSTRING_TV) {
    SubstringTvBlock* tv = block<SubstringTvBlock>(d.val);
    Descriptor s = tv->variable;
    dereference(s);
    if (!is_qualifier(s)) run_error_fatal(103, s);
    if (uint64_t(tv->position) + tv->length - 1 > string_length(s)) run_error_fatal(205);
    d = make_string(tv->length, string_chars(s) + tv->position - 1);
    return;
  }
  // Table element trapped variables need the hashed structures.
  system_error("table element variables are not available yet");
}

}  // namespace tarn
