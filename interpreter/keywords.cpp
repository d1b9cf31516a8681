// Keyword values and the constants behind the constant keywords.
#include "keywords.h"

#include <cstring>
#include <ctime>

#include "blocks.h"

namespace tarn {

addr_t kw_error = 0, kw_pos = 0, kw_progname = 0, kw_random = 0, kw_subject = 0, kw_trace = 0;
addr_t cset_ascii = 0, cset_all = 0, cset_digits = 0, cset_lcase = 0, cset_letters = 0,
       cset_ucase = 0;
addr_t real_e = 0, real_phi = 0, real_pi = 0;
Descriptor version_string = NULL_DESC;

namespace {

addr_t static_desc(const Descriptor& d) {
  addr_t a = static_alloc(sizeof(Descriptor));
  desc_at(a) = d;
  return a;
}

addr_t static_cset(bool (*member)(unsigned)) {
  addr_t a = static_alloc(sizeof(CsetBlock));
  CsetBlock* c = block<CsetBlock>(a);
  c->kind = TC_CSET;
  c->size = 0;
  for (unsigned ch = 0; ch < 256; ++ch)
    if (member(ch)) {
      cset_add(c, ch);
      ++c->size;
    }
  return a;
}

addr_t static_real(double x) {
  addr_t a = static_alloc(sizeof(RealBlock));
  block<RealBlock>(a)->kind = TC_REAL;
  set_real_value(a, x);
  return a;
}

bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }

}  // namespace

void init_keywords() {
  if (kw_pos) return;
  kw_error = static_desc(make_int(0));
  kw_pos = static_desc(make_int(1));
  kw_progname = static_desc(make_string(0, 0));
  kw_random = static_desc(make_int(0));
  kw_subject = static_desc(make_string(0, 0));
  kw_trace = static_desc(make_int(0));

  cset_ascii = static_cset([](unsigned c) { return c < 128; });
  cset_all = static_cset([](unsigned) { return true; });
  cset_digits = static_cset([](unsigned c) { return c >= '0' && c <= '9'; });
  cset_lcase = static_cset(is_lower);
  cset_letters = static_cset([](unsigned c) { return is_upper(c) || is_lower(c); });
  cset_ucase = static_cset(is_upper);

  real_e = static_real(2.718281828459045);
  real_phi = static_real(1.618033988749894);
  real_pi = static_real(3.141592653589793);

  static const char version[] = "Tarn Interpreter Version 8.8.  December 28, 1992";
  version_string = make_string(sizeof version - 1, static_text(version, sizeof version - 1));
}

int32_t elapsed_time() {
  static bool started = false;
  static std::time_t start = 0;
  std::time_t now = std::time(nullptr);
  if (!started) {
    started = true;
    start = now;
    return 0;
  }
  return int32_t(uint32_t(now - start) * 1000u);
}

}  // namespace tarn
