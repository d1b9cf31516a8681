// String construction: center, left, right, repl, reverse, trim, map,
// detab and entab, and the one-character strings.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../storage/storage_internal.h"
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "string_routines.h"

namespace tarn {

Descriptor one_char_string(unsigned c) {
  static addr_t table = [] {
    char all[256];
    for (int k = 0; k < 256; ++k) all[k] = char(k);
    return static_text(all, 256);
  }();
  return make_string(1, table + (c & 0xFF));
}

namespace {

constexpr Descriptor EMPTY_STRING{0, 0};

// Fills [area, area + n) with pad repeated, the first character of pad at
// the first byte.
void fill_from_left(unsigned char* area, uint32_t n, const unsigned char* pad, uint32_t m) {
  if (m == 1) {
    std::memset(area, pad[0], n);
    return;
  }
  for (uint32_t k = 0; k < n; ++k) area[k] = pad[k % m];
}

// Fills [area, area + n) with pad repeated, the last character of pad at
// the last byte.
void fill_from_right(unsigned char* area, uint32_t n, const unsigned char* pad, uint32_t m) {
  if (m == 1) {
    std::memset(area, pad[0], n);
    return;
  }
  for (uint32_t k = 0; k < n; ++k) area[n - 1 - k] = pad[m - 1 - k % m];
}

enum class Justify { Left, Right, Center };

// center, left and right (s1, i, s2).
int justify(Descriptor* args, Justify how) {
  Roots<2> r;  // s1 and the pad, which the allocation may move
  if (!arg_string(args, 1, &r[0])) return STATUS_FAIL;
  int32_t i;
  if (!arg_integer(args, 2, 1, &i)) return STATUS_FAIL;
  ConversionBuffer buffer;
  const Descriptor blank = one_char_string(' ');
  if (!arg_string(args, 3, blank, &r[1], buffer)) return STATUS_FAIL;
  if (i < 0) {
    run_error_int(205, i);
    return STATUS_FAIL;
  }
  if (string_length(r[1]) == 0) r[1] = blank;
  const uint32_t n = uint32_t(i), len = string_length(r[0]);
  if (len >= n) {
    uint32_t skip = how == Justify::Left ? 0 : how == Justify::Right ? len - n : (len - n + 1) / 2;
    args[0] = make_string(n, string_chars(r[0]) + skip);
    return STATUS_SUCCEED;
  }
  addr_t at = alloc_string(0, n);
  if (!at) return raise_pending_error();
  unsigned char* area = host_ptr(at);
  const unsigned char* pad = string_bytes(r[1]);
  const uint32_t m = string_length(r[1]);
  uint32_t place;
  switch (how) {
    case Justify::Left:
      fill_from_right(area, n, pad, m);
      place = 0;
      break;
    case Justify::Right:
      fill_from_left(area, n, pad, m);
      place = n - len;
      break;
    default: {
      const uint32_t h = n / 2;
      fill_from_right(area + h, n - h, pad, m);
      fill_from_left(area, h, pad, m);
      place = (n - len) / 2;
      break;
    }
  }
  std::memcpy(area + place, string_bytes(r[0]), len);
  args[0] = make_string(n, at);
  return STATUS_SUCCEED;
}

}  // namespace

int fn_center(int, Descriptor* args) { return justify(args, Justify::Center); }
int fn_left(int, Descriptor* args) { return justify(args, Justify::Left); }
int fn_right(int, Descriptor* args) { return justify(args, Justify::Right); }

int fn_repl(int, Descriptor* args) {
  Roots<1> s;
  if (!arg_string(args, 1, &s[0])) return STATUS_FAIL;
  int32_t i;
  if (!arg_integer(args, 2, &i)) return STATUS_FAIL;
  if (i < 0) {
    run_error_int(205, i);
    return STATUS_FAIL;
  }
  const uint32_t len = string_length(s[0]);
  if (i == 0 || len == 0) {
    args[0] = EMPTY_STRING;
    return STATUS_SUCCEED;
  }
  const uint64_t n = uint64_t(len) * uint64_t(i);
  if (n > 134217727) {
    run_error_int(205, i);
    return STATUS_FAIL;
  }
  addr_t at = alloc_string(0, uint32_t(n));
  if (!at) return raise_pending_error();
  unsigned char* area = host_ptr(at);
  if (len == 1) {
    std::memset(area, string_bytes(s[0])[0], n);
  } else {
    // One copy, then doubling what is already there.
    std::memcpy(area, string_bytes(s[0]), len);
    for (uint64_t done = len; done < n;) {
      uint64_t k = std::min(done, n - done);
      std::memcpy(area + done, area, k);
      done += k;
    }
  }
  args[0] = make_string(uint32_t(n), at);
  return STATUS_SUCCEED;
}

int fn_reverse(int, Descriptor* args) {
  Descriptor s;
  if (!arg_string(args, 1, &s)) return STATUS_FAIL;
  const uint32_t n = string_length(s);
  // alloc_string relocates its source if it collects.
  addr_t at = alloc_string(string_chars(s), n);
  if (!at && n) return raise_pending_error();
  std::reverse(host_ptr(at), host_ptr(at) + n);
  args[0] = make_string(n, at);
  return STATUS_SUCCEED;
}

int fn_trim(int, Descriptor* args) {
  // The blank cset, the default.
  static const addr_t blank_cset = [] {
    addr_t c = static_alloc(sizeof(CsetBlock));
    CsetBlock* b = block<CsetBlock>(c);
    b->kind = TC_CSET;
    b->size = 1;
    std::memset(b->bits, 0, sizeof b->bits);
    cset_add(b, ' ');
    return c;
  }();
  Roots<1> s;  // a large integer's text for cs may move it
  if (!arg_string(args, 1, &s[0])) return STATUS_FAIL;
  CsetBuffer buffer;
  Descriptor cs;
  if (!arg_cset(args, 2, blank_cset, &cs, buffer)) return STATUS_FAIL;
  const CsetBlock* c = block<CsetBlock>(cs.val);
  const unsigned char* chars = string_bytes(s[0]);
  uint32_t n = string_length(s[0]);
  while (n > 0 && cset_has(c, chars[n - 1])) --n;
  args[0] = make_string(n, string_chars(s[0]));
  return STATUS_SUCCEED;
}

namespace {

// The map table, and the second and third arguments of the call that last
// built it as they were passed (before conversion), null until the first
// call. They are roots, so what they designate is never reused while
// remembered.
unsigned char map_table[256];
Descriptor map_remembered_from = NULL_DESC;
Descriptor map_remembered_to = NULL_DESC;

void visit_map_roots(RootVisitor& v) {
  v.native_root(&map_remembered_from);
  v.native_root(&map_remembered_to);
}
const RootSourceRegistration map_roots(visit_map_roots);

}  // namespace

int fn_map(int, Descriptor* args) {
  static const Descriptor upper{26, static_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26)};
  static const Descriptor lower{26, static_text("abcdefghijklmnopqrstuvwxyz", 26)};
  Roots<3> r;  // s1, and the converted s2 and s3
  if (!arg_string(args, 1, &r[0])) return STATUS_FAIL;
  // The arguments are read from their slots on the evaluation stack each
  // time, since converting one may collect and move the other.
  auto from = [&] { return is_null(args[2]) ? upper : args[2]; };
  auto to = [&] { return is_null(args[3]) ? lower : args[3]; };
  // The same descriptors as last time: the table still holds.
  if (!same_desc(from(), map_remembered_from) || !same_desc(to(), map_remembered_to)) {
    if (!to_string(from(), &r[1])) {
      run_error(103, from());
      return STATUS_FAIL;
    }
    if (!to_string(to(), &r[2])) {
      run_error(103, to());
      return STATUS_FAIL;
    }
    const uint32_t n = string_length(r[1]);
    if (n != string_length(r[2])) {
      run_error(208);
      return STATUS_FAIL;
    }
    for (int k = 0; k < 256; ++k) map_table[k] = (unsigned char)k;
    const unsigned char* f = string_bytes(r[1]);
    const unsigned char* t = string_bytes(r[2]);
    for (uint32_t k = 0; k < n; ++k) map_table[f[k]] = t[k];
    // As passed: a collection since may have moved what they designate,
    // and the collector moves the remembered ones with it.
    map_remembered_from = from();
    map_remembered_to = to();
  }
  const uint32_t n = string_length(r[0]);
  if (n == 0) {
    args[0] = EMPTY_STRING;
    return STATUS_SUCCEED;
  }
  addr_t at = alloc_string(0, n);
  if (!at) return raise_pending_error();
  unsigned char* out = host_ptr(at);
  const unsigned char* in = string_bytes(r[0]);
  for (uint32_t k = 0; k < n; ++k) out[k] = map_table[in[k]];
  args[0] = make_string(n, at);
  return STATUS_SUCCEED;
}

namespace {

// The tab stops of detab and entab and the column they move to. Beyond the
// last given stop, stops repeat at the distance between the last two (or
// between the only one and column 1); with none given, every 8 columns.
class TabStops {
 public:
  TabStops(const int32_t* stops, int count) : stops_(stops), count_(count) { reset(); }

  // At the start of the string and after a backspace, line feed or carriage
  // return.
  void reset() {
    cursor_ = 0;
    last_ = 1;
    if (count_ == 0) interval_ = 8;
  }

  // The column of the next stop after col.
  int64_t next(int64_t col) {
    while (cursor_ < count_ && col >= stops_[cursor_]) {
      if (cursor_ == count_ - 1)
        interval_ = int64_t(stops_[cursor_]) - last_;
      else
        last_ = stops_[cursor_];
      ++cursor_;
    }
    if (cursor_ < count_) return stops_[cursor_];
    // Columns before the first repeating stop (after backspaces at the
    // start of a line) go to the first one after last.
    int64_t d = col - last_;
    return d < 0 ? last_ + interval_ : col + interval_ - d % interval_;
  }

 private:
  const int32_t* stops_;
  int count_;
  int cursor_;
  int64_t last_;
  int64_t interval_ = 8;
};

// The column after character c, which is not a tab, at column col; resets
// the stops where the column is reset.
inline int64_t column_after(unsigned char c, int64_t col, TabStops& stops) {
  switch (c) {
    case '\b':
      stops.reset();
      return col - 1;
    case '\n':
    case '\r':
      stops.reset();
      return 1;
    default:
      return c >= ' ' && c <= '~' ? col + 1 : col;
  }
}

// Receives the output of detab and entab: counts it on the first pass,
// writes it on the second.
struct Sink {
  unsigned char* out = nullptr;
  uint32_t length = 0;
  void put(unsigned char c) {
    if (out) out[length] = c;
    ++length;
  }
  void blanks(int64_t n) {
    if (out) std::memset(out + length, ' ', size_t(n));
    length += uint32_t(n);
  }
};

// Whether s holds a tab; the output in the sink.
bool expand_tabs(const unsigned char* s, uint32_t n, TabStops& stops, Sink& sink) {
  bool any_tab = false;
  int64_t col = 1;
  for (uint32_t k = 0; k < n; ++k) {
    unsigned char c = s[k];
    if (c == '\t') {
      any_tab = true;
      int64_t target = stops.next(col);
      sink.blanks(target - col);
      col = target;
    } else {
      sink.put(c);
      col = column_after(c, col, stops);
    }
  }
  return any_tab;
}

// Whether a tab was written for a run of blanks; the output in the sink.
bool compress_blanks(const unsigned char* s, uint32_t n, TabStops& stops, Sink& sink) {
  bool wrote_tab = false;
  int64_t col = 1;
  for (uint32_t k = 0; k < n;) {
    unsigned char c = s[k];
    if (c == '\t') {
      sink.put(c);
      col = stops.next(col);
      ++k;
      continue;
    }
    if (c != ' ') {
      sink.put(c);
      col = column_after(c, col, stops);
      ++k;
      continue;
    }
    uint32_t run = 1;
    while (k + run < n && s[k + run] == ' ') ++run;
    const int64_t b = col, e = b + run;
    if (run == 1) {
      sink.put(' ');
    } else {
      int64_t t = stops.next(b);
      // A tab in place of a single blank only when another tab follows.
      if (t == b + 1 && stops.next(t) > e) {
        sink.blanks(run);
      } else {
        for (col = b; t <= e; t = stops.next(t)) {
          sink.put('\t');
          col = t;
          wrote_tab = true;
        }
        sink.blanks(e - col);
      }
    }
    col = e;
    k += run;
  }
  return wrote_tab;
}

// detab and entab (s, i1, ..., ik).
int retab(int nargs, Descriptor* args, bool expand) {
  Roots<1> s;
  if (!arg_string(args, 1, &s[0])) return STATUS_FAIL;
  const int count = nargs - 1;
  int32_t few[16];
  std::vector<int32_t> many;
  int32_t* stops = few;
  if (count > 16) {
    many.resize(size_t(count));
    stops = many.data();
  }
  for (int k = 0; k < count; ++k) {
    const Descriptor& a = args[k + 2];
    Descriptor v;
    // A stop beyond 32 bits cannot be a column.
    if (!to_truncated_integer(a, &v) || !is_int(v)) {
      run_error(101, a);
      return STATUS_FAIL;
    }
    stops[k] = int32_t(v.val);
    if (k > 0 && stops[k] <= stops[k - 1]) {
      run_error_int(210, stops[k]);
      return STATUS_FAIL;
    }
  }
  const uint32_t n = string_length(s[0]);
  // Room for the expansion of tabs, so that it rarely needs a collection;
  // not having it is not an error yet.
  if (expand) reserve_string(uint32_t(std::min<uint64_t>(8ull * n, UINT32_MAX)));
  if (count > 0 && stops[0] <= 1) {
    run_error_int(210, stops[0]);
    return STATUS_FAIL;
  }
  // A first pass measures the result, so that it is allocated once and in
  // one piece; nothing is allocated when the result is s itself.
  TabStops tab_stops(stops, count);
  Sink measure;
  bool changed = expand ? expand_tabs(string_bytes(s[0]), n, tab_stops, measure)
                        : compress_blanks(string_bytes(s[0]), n, tab_stops, measure);
  if (!changed) {
    args[0] = s[0];
    return STATUS_SUCCEED;
  }
  addr_t at = alloc_string(0, measure.length);
  if (!at) return raise_pending_error();
  Sink write;
  write.out = host_ptr(at);
  tab_stops.reset();
  if (expand)
    expand_tabs(string_bytes(s[0]), n, tab_stops, write);
  else
    compress_blanks(string_bytes(s[0]), n, tab_stops, write);
  args[0] = make_string(write.length, at);
  return STATUS_SUCCEED;
}

}  // namespace

int fn_detab(int nargs, Descriptor* args) { return retab(nargs, args, true); }
int fn_entab(int nargs, Descriptor* args) { return retab(nargs, args, false); }

}  // namespace tarn
