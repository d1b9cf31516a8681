// Images of values.
#include "image.h"

#include "blocks.h"

namespace tarn {

void outimage(std::FILE* f, const Descriptor& d, bool restricted) {
  if (is_qualifier(d)) {
    std::fputc('"', f);
    std::fwrite(host_ptr(string_chars(d)), 1, string_length(d), f);
    std::fputc('"', f);
    return;
  }
  switch (type_code(d)) {
    case TC_NULL: std::fputs("&null", f); return;
    case TC_INTEGER: std::fprintf(f, "%ld", long(int32_t(d.val))); return;
    default: std::fputs("?", f); return;
  }
}

}  // namespace tarn
