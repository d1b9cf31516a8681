// The date and time texts of &clock, &date and &dateline for fixed local
// times, above all the 12-hour clock of the date line.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "keywords.h"

namespace tarn {
namespace {

// Takes calendar numbers and stores them as std::tm wants them: 1992 becomes 92 and March becomes
// 2. The weekday, 0 for Sunday, is stored as given and not checked against the date.
std::tm at(int year, int month, int day, int weekday, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_wday = weekday;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

TEST(DateTimeTexts, DatelineUsesTheTwelveHourClock) {
  // Hours 0 and 12 both print as 12, and 13 as 1; the minute is padded to two digits, the hour is
  // not.
  struct Case {
    int hour, minute;
    const char* expected;
  } cases[] = {
      {0, 5, "Monday, March 2, 1992  12:05 am"},
      {0, 0, "Monday, March 2, 1992  12:00 am"},
      {1, 30, "Monday, March 2, 1992  1:30 am"},
      {11, 59, "Monday, March 2, 1992  11:59 am"},
      {12, 0, "Monday, March 2, 1992  12:00 pm"},
      {13, 7, "Monday, March 2, 1992  1:07 pm"},
      {23, 59, "Monday, March 2, 1992  11:59 pm"},
  };
  for (const Case& c : cases) {
    char text[TIME_TEXT_SIZE];
    // The returned length leaves out the terminating null, as strlen does.
    size_t n = format_dateline(at(1992, 3, 2, 1, c.hour, c.minute, 0), text);
    EXPECT_EQ(std::string(text), c.expected) << c.hour << ":" << c.minute;
    EXPECT_EQ(n, std::strlen(c.expected));
  }
}

TEST(DateTimeTexts, NamesOfEveryMonthAndWeekday) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (int m = 1; m <= 12; ++m) {
    char text[TIME_TEXT_SIZE];
    // Since m % 7 runs through all seven weekdays but ignores the real calendar, the name has to
    // come from tm_wday: January 28, 2001 is printed as a Monday though it was a Sunday.
    format_dateline(at(2001, m, 28, m % 7, 9, 0, 0), text);
    std::string expected = std::string(days[m % 7]) + ", " + months[m - 1] + " 28, 2001  9:00 am";
    EXPECT_EQ(std::string(text), expected);
  }
}

TEST(DateTimeTexts, ClockAndDateArePadded) {
  char text[TIME_TEXT_SIZE];
  EXPECT_EQ(format_clock(at(2024, 1, 5, 5, 7, 3, 9), text), 8u);
  EXPECT_STREQ(text, "07:03:09");
  // Year 987 is stored as tm_year -913 and must still print as four digits, which keeps the length
  // at 10.
  EXPECT_EQ(format_date(at(987, 1, 5, 5, 7, 3, 9), text), 10u);
  EXPECT_STREQ(text, "0987/01/05");
  format_date(at(2024, 12, 31, 2, 23, 59, 59), text);
  EXPECT_STREQ(text, "2024/12/31");
}

}  // namespace
}  // namespace tarn
