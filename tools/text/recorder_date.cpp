#include "tools/text/recorder_date.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace cli {

namespace {

const char* const kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

// The text read the way the C library's "%a %b %d %H:%M:%S %Y" reads it: a
// name in full or by its first three letters in any case, white space where
// the form has a space and before each number, a number of at most its
// digits within its range (the day 1-31, the second up to 61, the year 4
// digits), nothing but white space after.
class DateReader {
 public:
  explicit DateReader(const char* text) : p_(text) {}

  // The index of the name matched, or -1.
  int Name(const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
      if (Word(names[i], std::strlen(names[i]))) return i;
    for (int i = 0; i < count; ++i)
      if (Word(names[i], 3)) return i;
    return -1;
  }

  bool Number(int low, int high, int digits, int* value) {
    Space();
    if (!std::isdigit(static_cast<unsigned char>(*p_))) return false;
    int v = 0;
    do {
      v = v * 10 + (*p_++ - '0');
    } while (--digits > 0 && v * 10 <= high && std::isdigit(static_cast<unsigned char>(*p_)));
    if (v < low || v > high) return false;
    *value = v;
    return true;
  }

  bool Char(char c) { return *p_ == c ? (++p_, true) : false; }
  void Space() {
    while (std::isspace(static_cast<unsigned char>(*p_))) ++p_;
  }
  bool AtEnd() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r') ++p_;
    return *p_ == '\0';
  }

 private:
  bool Word(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i)
      if (std::tolower(static_cast<unsigned char>(p_[i])) != name[i]) return false;
    p_ += length;
    return true;
  }

  const char* p_;
};

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, long long* year, unsigned* month, unsigned* day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<long long>(yoe) + era * 400 + (*month <= 2);
}

}  // namespace

std::optional<std::string> IsoDateUtc(const std::string& ctimeText) {
  // The text ends at a NUL, as a C string does.
  DateReader r(ctimeText.c_str());
  std::tm local{};
  int year = 0;
  if ((local.tm_wday = r.Name(kDays, 7)) < 0) return std::nullopt;
  r.Space();
  if ((local.tm_mon = r.Name(kMonths, 12)) < 0) return std::nullopt;
  r.Space();
  if (!r.Number(1, 31, 2, &local.tm_mday)) return std::nullopt;
  r.Space();
  if (!r.Number(0, 23, 2, &local.tm_hour) || !r.Char(':')) return std::nullopt;
  if (!r.Number(0, 59, 2, &local.tm_min) || !r.Char(':')) return std::nullopt;
  if (!r.Number(0, 61, 2, &local.tm_sec)) return std::nullopt;
  r.Space();
  if (!r.Number(0, 9999, 4, &year) || !r.AtEnd()) return std::nullopt;
  local.tm_year = year - 1900;
  local.tm_isdst = -1;  // the zone's rules decide, as they did when the text was written
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  const long long seconds = static_cast<long long>(when);
  long long days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  long long utcYear = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &utcYear, &month, &day);
  char text[48];
  std::snprintf(text, sizeof text, "%lld-%02u-%02uT%02lld:%02lld:%02lldZ", utcYear, month, day, rest / 3600,
                rest / 60 % 60, rest % 60);
  return std::string(text);
}

}  // namespace cli
