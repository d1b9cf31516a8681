// Output with a bound on its bytes, for images and error reports.
#include <cstdarg>
#include <cstring>
#include <string>

#include "diagnostics_internal.h"

namespace tarn {

// A write of exactly the room left still goes out whole and leaves room_ at 0; spent_ is set only
// by the next non-empty write, which then puts out nothing but the "...".
void BoundedOutput::write(const void* bytes, size_t n) {
  if (spent_) return;
  if (n <= room_) {
    std::fwrite(bytes, 1, n, f_);
    room_ -= n;
    return;
  }
  std::fwrite(bytes, 1, size_t(room_), f_);
  std::fputs("...", f_);
  room_ = 0;
  spent_ = true;
}

void BoundedOutput::put(const char* text) { write(text, std::strlen(text)); }

void BoundedOutput::printf(const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (size_t(n) < sizeof text) {
    write(text, size_t(n));
    return;
  }
  std::string longer(size_t(n) + 1, '\0');
  // The first vsnprintf used up ap, so it is started again; longer holds n characters and the
  // terminating zero.
  va_start(ap, format);
  std::vsnprintf(longer.data(), longer.size(), format, ap);
  va_end(ap);
  write(longer.data(), size_t(n));
}

}  // namespace tarn
