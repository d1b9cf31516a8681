// Keyword values kept in static data, and the constant values set up at
// start-up.
#pragma once
#include <cstddef>
#include <ctime>

#include "descriptor.h"
#include "keyword_names.h"
#include "routine.h"

namespace tarn {

// Value descriptors behind the keyword variables (arena addresses).
extern addr_t kw_error;  // while non-zero, run-time errors become failure
extern addr_t kw_pos;
extern addr_t kw_progname;
extern addr_t kw_random;
extern addr_t kw_subject;
extern addr_t kw_trace;

// Constant csets and reals, and the version string.
extern addr_t cset_ascii, cset_all, cset_digits, cset_lcase, cset_letters, cset_ucase;
extern addr_t real_e, real_phi, real_pi;
extern Descriptor version_string;

void init_keywords();

// The routine of keyword number n (fixed form, no arguments); numbers
// outside 1..KEYWORD_COUNT raise the system error "call to 'err'".
Routine keyword_routine(uint32_t number);

// The texts of &clock, &date and &dateline for a local time; each returns
// its length. The date line shows the hour on the 12-hour clock: 0 is 12
// am, 12 is 12 pm, 13 to 23 are 1 to 11 pm.
constexpr size_t TIME_TEXT_SIZE = 64;
size_t format_clock(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]);
size_t format_date(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]);
size_t format_dateline(const std::tm& tm, char (&text)[TIME_TEXT_SIZE]);

// The elapsed-time clock: the first call records the time of day; later
// calls give milliseconds since then, in steps of 1000.
int32_t elapsed_time();
inline void start_clock() { elapsed_time(); }

}  // namespace tarn
