// Keyword values and the constants behind the constant keywords.
#include "keywords.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "blocks.h"
#include "coexpr.h"
#include "errors.h"
#include "frames.h"
#include "icode.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"
#include "streams.h"

namespace tarn {

// Arena addresses of descriptor cells, not the values themselves. They are 0 until init_keywords
// fills them, which is why visit_keyword_roots tests each one.
addr_t kw_error = 0, kw_pos = 0, kw_progname = 0, kw_random = 0, kw_subject = 0, kw_trace = 0;
// Addresses of cset blocks built once by init_keywords. The keyword routines wrap them in a
// TC_CSET value on each call, so no new block is allocated.
addr_t cset_ascii = 0, cset_all = 0, cset_digits = 0, cset_lcase = 0, cset_letters = 0,
       cset_ucase = 0;
addr_t real_e = 0, real_phi = 0, real_pi = 0;
// Held as a whole descriptor, unlike the keywords above. Its characters lie in static text, so it
// is not among the roots visited below.
Descriptor version_string = NULL_DESC;

namespace {

// Puts a descriptor into a cell of its own in static data. The trapped-variable keywords hand out
// this address, so a read and an assignment reach the same cell.
addr_t static_desc(const Descriptor& d) {
  addr_t a = static_alloc(sizeof(Descriptor));
  desc_at(a) = d;
  return a;
}

// Tries all 256 character codes against the predicate and counts the members while adding them.
// For the digits, codes 48 to 57 pass and size ends at 10.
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

// The keyword values in static data. &pos, &trace, &error and &random hold
// integers, unless a large value was assigned to one of them.
void visit_keyword_roots(RootVisitor& v) {
  // The address passed is that of the cell, so the collector can update the descriptor in it. The
  // cset and real constants need no entry, being static blocks.
  for (addr_t kw : {kw_subject, kw_progname, kw_pos, kw_trace, kw_error, kw_random})
    if (kw) v.arena_root(kw);
}
const RootSourceRegistration keyword_roots(visit_keyword_roots);

}  // namespace

// Must run before any keyword routine that reads these cells, since they hand out whatever address
// is stored at the time of the call.
void init_keywords() {
  // A nonzero kw_pos marks the work as done. Building the cells again would leave trapped
  // variables already handed out pointing at the old ones.
  if (kw_pos) return;
  kw_error = static_desc(make_int(0));
  // Positions count from 1, so this is the place before the first character, and it is valid even
  // for the empty subject set below.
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

  // sizeof counts the closing NUL, so 1 is taken off both the length and the text that is copied.
  version_string = make_string(sizeof VERSION_TEXT - 1, static_text(VERSION_TEXT, sizeof VERSION_TEXT - 1));
}

// The first call, wherever it comes from, sets the origin and returns 0. Later calls return whole
// seconds times 1000, so 3 seconds on gives 3000 and the last three digits are zero until the
// product wraps.
int32_t elapsed_time() {
  static bool started = false;
  static std::time_t start = 0;
  std::time_t now = std::time(nullptr);
  if (!started) {
    started = true;
    start = now;
    return 0;
  }
  // Multiplied as unsigned, so a long run wraps around instead of overflowing a signed integer.
  return int32_t(uint32_t(now - start) * 1000u);
}

namespace {

int kw_fails(int, Descriptor*) { return STATUS_FAIL; }
// Needs no return statement because system_error does not come back. keyword_routine also gives
// this routine for numbers past the table.
int kw_err(int, Descriptor*) { system_error("call to 'err'\n"); }

// args[0] is the result slot of a routine; the status tells the interpreter that it has been
// filled.
int produce(Descriptor* args, const Descriptor& d) {
  args[0] = d;
  return STATUS_SUCCEED;
}

// Suspends each of the n values in turn, then fails.
int generate(Descriptor* args, const Descriptor* values, int n) {
  // The values stay in the caller's array across suspensions, and no root covers that array.
  // Callers therefore pass only integers or strings in static text, which a collection need not
  // update.
  for (int i = 0; i < n; ++i) {
    args[0] = values[i];
    int status = suspend(args);
    // STATUS_FAIL means the expression was resumed and wants the next value. Any other status
    // means this frame is being left, so it is passed up at once.
    if (status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

// A new string in the string region.
int new_string(Descriptor* args, const char* text) {
  uint32_t n = uint32_t(std::strlen(text));
  addr_t chars = alloc_string_from(text, n);
  // An address of 0 is a failure only when there were characters to store; an empty text is not an
  // error.
  if (!chars && n) return raise_pending_error();
  args[0] = make_string(n, chars);
  return STATUS_SUCCEED;
}

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Indexed by tm_mon, which counts from 0, so the order must stay as it is.
const char* const month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Indexed by tm_wday, where 0 is Sunday.
const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A keyword whose value is a text of the local time.
int time_text(Descriptor* args, size_t (*format)(const std::tm&, char (&)[TIME_TEXT_SIZE])) {
  char text[TIME_TEXT_SIZE];
  format(local_now(), text);
  return new_string(args, text);
}

int kw_allocated(int, Descriptor* args) {
  const StorageStats& st = storage_stats;
  // All four counts are read before the first suspension, so they agree with each other even if
  // the program allocates between results. The first is the sum of the other three.
  Descriptor v[4] = {make_int(int32_t(st.static_total + st.string_total + st.block_total)),
                     make_int(int32_t(st.static_total)), make_int(int32_t(st.string_total)),
                     make_int(int32_t(st.block_total))};
  return generate(args, v, 4);
}

int kw_clock(int, Descriptor* args) { return time_text(args, format_clock); }

int kw_collections(int, Descriptor* args) {
  const StorageStats& st = storage_stats;
  Descriptor v[4] = {make_int(int32_t(st.collections)), make_int(int32_t(st.static_collections)),
                     make_int(int32_t(st.string_collections)),
                     make_int(int32_t(st.block_collections))};
  return generate(args, v, 4);
}

int kw_date(int, Descriptor* args) { return time_text(args, format_date); }

int kw_dateline(int, Descriptor* args) { return time_text(args, format_dateline); }

int kw_errornumber(int, Descriptor* args) {
  // Number 0 means that no error is recorded, and the keyword then fails instead of producing 0.
  if (error_state.number == 0) return STATUS_FAIL;
  return produce(args, make_int(error_state.number));
}

int kw_errortext(int, Descriptor* args) {
  if (error_state.number == 0) return STATUS_FAIL;
  const char* text = error_text(error_state.number);
  // Nothing is copied: the length is measured on the native text while the descriptor refers to
  // the same message by its arena address.
  return produce(args, make_string(uint32_t(std::strlen(text)), error_text_address(error_state.number)));
}

int kw_errorvalue(int, Descriptor* args) {
  // A separate flag is needed because the offending value may be any descriptor, the null value
  // included.
  if (!error_state.has_value) return STATUS_FAIL;
  return produce(args, error_state.value);
}

int kw_features(int, Descriptor* args) {
  static const char* const names[] = {
      "MS-DOS", "interpreted", "ASCII", "co-expressions", "environment variables",
      "error trace back", "external functions", "fixed regions", "keyboard functions",
      "large integers", "math functions", "multiple regions", "string invocation",
      "system function", "MS-DOS extensions"};
  // Filled on first use and kept, so the names are copied to static text once. The size and both
  // uses of 15 must change together with the list above.
  static Descriptor values[15];
  // Static storage starts zeroed, and a filled first entry is not all zero because its string has
  // six characters.
  if (values[0].tag == 0 && values[0].val == 0)
    for (int i = 0; i < 15; ++i) {
      uint32_t n = uint32_t(std::strlen(names[i]));
      values[i] = make_string(n, static_text(names[i], n));
    }
  return generate(args, values, 15);
}

// Where the keyword stands: ipc has already passed the keyword
// instruction, and the next instruction may carry another line (that of a
// call whose arguments span several lines).
addr_t keyword_place() { return ipc ? ipc - 1 : 0; }

int kw_file(int, Descriptor* args) {
  const char* name = source_file_at(keyword_place());
  // The name "?" stands for an unknown source file, for which the keyword fails.
  if (std::strcmp(name, "?") == 0) return STATUS_FAIL;
  return new_string(args, name);
}

int kw_host(int, Descriptor* args) { return new_string(args, host_description()); }

int kw_line(int, Descriptor* args) {
  return produce(args, make_int(int32_t(source_line_at(keyword_place()))));
}

int kw_level(int, Descriptor* args) { return produce(args, make_int(call_depth)); }

// Sums over every string region and every block region, either the bytes in use (free - base) or
// the capacity (end - base). Two string regions of 65000 bytes, one full and one holding 1000,
// count 66000 in use and 130000 in capacity.
int region_totals(Descriptor* args, bool in_use) {
  uint32_t totals[2] = {0, 0};
  addr_t chains[2] = {string_region, block_region};
  for (int k = 0; k < 2; ++k) {
    for (addr_t r = chains[k]; r; r = region(r)->older)
      totals[k] += (in_use ? region(r)->free : region(r)->end) - region(r)->base;
    // Starts at the newer neighbour because the loop above has already counted the current region.
    // The test keeps an empty chain from being followed.
    for (addr_t r = chains[k] ? region(chains[k])->newer : 0; r; r = region(r)->newer)
      totals[k] += (in_use ? region(r)->free : region(r)->end) - region(r)->base;
  }
  // The first of the three results is a constant 0; the string and block totals follow.
  Descriptor v[3] = {make_int(0), make_int(int32_t(totals[0])), make_int(int32_t(totals[1]))};
  return generate(args, v, 3);
}

int kw_regions(int, Descriptor* args) { return region_totals(args, false); }
int kw_storage(int, Descriptor* args) { return region_totals(args, true); }

int kw_time(int, Descriptor* args) { return produce(args, make_int(elapsed_time())); }

int kw_current(int, Descriptor* args) { return produce(args, make_block_value(TC_COEXPR, current_coexpr)); }
int kw_main(int, Descriptor* args) { return produce(args, make_block_value(TC_COEXPR, main_coexpr)); }
int kw_source(int, Descriptor* args) { return produce(args, make_block_value(TC_COEXPR, top_activator(current_coexpr))); }

// The expression is evaluated at each call, so it sees the addresses set by init_keywords. Entries
// ending in _var produce a trapped variable whose type code selects the kind of assignment. Their
// braces stand in parentheses because the commas would otherwise split the macro's arguments.
#define KW_VALUE(fn, expr) \
  int fn(int, Descriptor* args) { return produce(args, expr); }
KW_VALUE(kw_ascii, make_block_value(TC_CSET, cset_ascii))
KW_VALUE(kw_cset, make_block_value(TC_CSET, cset_all))
KW_VALUE(kw_digits, make_block_value(TC_CSET, cset_digits))
KW_VALUE(kw_lcase, make_block_value(TC_CSET, cset_lcase))
KW_VALUE(kw_letters, make_block_value(TC_CSET, cset_letters))
KW_VALUE(kw_ucase, make_block_value(TC_CSET, cset_ucase))
KW_VALUE(kw_e, make_block_value(TC_REAL, real_e))
KW_VALUE(kw_phi, make_block_value(TC_REAL, real_phi))
KW_VALUE(kw_pi, make_block_value(TC_REAL, real_pi))
KW_VALUE(kw_errout, make_block_value(TC_FILE, errout_file))
KW_VALUE(kw_input, make_block_value(TC_FILE, input_file))
KW_VALUE(kw_output, make_block_value(TC_FILE, output_file))
KW_VALUE(kw_null, NULL_DESC)
KW_VALUE(kw_version, version_string)
KW_VALUE(kw_error_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_INT, kw_error}))
KW_VALUE(kw_pos_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_POS, kw_pos}))
KW_VALUE(kw_progname_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_STRING, kw_progname}))
KW_VALUE(kw_random_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_INT, kw_random}))
KW_VALUE(kw_subject_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_SUBJECT, kw_subject}))
KW_VALUE(kw_trace_var, (Descriptor{TAG_TRAPPED + TC_KEYWORD_INT, kw_trace}))
KW_VALUE(kw_minus1, make_int(-1))
KW_VALUE(kw_minus2, make_int(-2))
KW_VALUE(kw_minus3, make_int(-3))
KW_VALUE(kw_minus4, make_int(-4))
KW_VALUE(kw_minus5, make_int(-5))
KW_VALUE(kw_minus6, make_int(-6))
KW_VALUE(kw_minus7, make_int(-7))
KW_VALUE(kw_minus8, make_int(-8))
KW_VALUE(kw_minus9, make_int(-9))
KW_VALUE(kw_minus10, make_int(-10))
#undef KW_VALUE

// Indexed by keyword number.
const Routine keyword_table[KEYWORD_COUNT + 1] = {
#define KEYWORD(number, name, routine, kind) routine,
#include "keywords.def"
#undef KEYWORD
};

}  // namespace

// Taking the array by reference keeps sizeof text equal to the whole buffer; with a plain pointer
// it would be the pointer's size.
size_t format_clock(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]) {
  return size_t(std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
}

// tm_year counts from 1900 and tm_mon from 0, so 99 and 2 are written as 1999 and 03.
size_t format_date(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]) {
  return size_t(std::snprintf(text, sizeof text, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday));
}

size_t format_dateline(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1; am or pm is chosen from the unreduced hour.
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return size_t(std::snprintf(text, sizeof text, "%s, %s %d, %d  %d:%02d %s", day_names[tm.tm_wday],
                              month_names[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900, hour,
                              tm.tm_min, tm.tm_hour < 12 ? "am" : "pm"));
}

// KEYWORD_COUNT itself is a valid index, as the table has one entry more than that. A larger
// number gets kw_err, which stops the program only when it is called.
Routine keyword_routine(uint32_t number) {
  return number <= KEYWORD_COUNT ? keyword_table[number] : kw_err;
}

}  // namespace tarn
