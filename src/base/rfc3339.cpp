/*
 * Converts between RFC 3339 text and an instant kept as Unix seconds plus nanoseconds, with the
 * zone held beside it. The parser consumes a view of the text from left to right, checks the
 * fields and turns them into seconds through DaysFromCivil; the formatter goes back through
 * ToCivil and CivilFromDays. The stored seconds count in UTC, so the zone offset is subtracted
 * when parsing and added again in ToCivil. Parse errors quote the whole input and, for a malformed
 * element, the rest of the text from the point of failure.
 */
#include "base/rfc3339.h"

#include <time.h>

#include <limits>

namespace plovet {

namespace {

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity where the built-in division truncates toward zero, so times
// before 1970 fall on the earlier day: -1 / 86400 is 0 with remainder -1, which --q turns into -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month indexes the table unchecked and must be 1..12; the parser has rejected other months before
// it calls this.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Go's quoting of time texts in parse errors: bytes outside printable ASCII as \xHH.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

Error ElemError(std::string_view value, std::string_view value_elem, std::string_view layout_elem) {
  return Error("parsing time " + Quote(value) + " as " + Quote(kLayout) + ": cannot parse " + Quote(value_elem) +
               " as " + Quote(layout_elem));
}

Error MessageError(std::string_view value, std::string_view message) {
  return Error("parsing time " + Quote(value) + std::string(message));
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's getnum: one or two digits; `fixed` demands two.
bool GetNum(std::string_view& s, bool fixed, int& out) {
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool Skip(std::string_view& value, char c) {
  if (value.empty() || value[0] != c) return false;
  value.remove_prefix(1);
  return true;
}

void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  // Only digits count toward the width, not the sign: -5 with width 4 becomes "-0005".
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

std::string Format(const Time& t, bool nano) {
  Time::Civil c = t.ToCivil();
  std::string out;
  out.reserve(35);
  AppendInt(out, c.year, 4);
  out += '-';
  AppendInt(out, c.month, 2);
  out += '-';
  AppendInt(out, c.day, 2);
  out += 'T';
  AppendInt(out, c.hour, 2);
  out += ':';
  AppendInt(out, c.minute, 2);
  out += ':';
  AppendInt(out, c.second, 2);
  if (nano && c.nanosecond != 0) {
    std::string frac;
    // Nine digits first, so that leading zeros keep their place value before the trailing ones go:
    // 120000000 ends as "12", while 1 stays "000000001".
    AppendInt(frac, c.nanosecond, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  int32_t offset = c.offset_seconds;
  if (offset == 0) {
    out += 'Z';
  } else {
    out += offset < 0 ? '-' : '+';
    int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    AppendInt(out, minutes / 60, 2);
    out += ':';
    AppendInt(out, minutes % 60, 2);
  }
  return out;
}

}  // namespace

// Years are counted from March, which puts the leap day last, and grouped into 400-year eras of
// 146097 days; 719468 shifts day 0 to 1970-01-01. For that date y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With months numbered from March as 0, (153 * month + 2) / 5 is the number of days before that
  // month: 0, 31 and 61 for March, April and May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, int& month, int& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Taking out the leap days first makes the division by 365 exact enough: doe 1460, the leap day
  // closing year 3, gives (1460 - 1) / 365 = 3 rather than 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

Time Time::Unix(int64_t unix_seconds, int32_t nanoseconds) {
  Time t;
  // Whole seconds are carried over, so nsec_ ends in 0..999999999 even for a negative argument: 0
  // s and -1 ns become -1 s and 999999999 ns.
  t.sec_ = unix_seconds + FloorDiv(nanoseconds, 1000000000);
  t.nsec_ = static_cast<int32_t>(nanoseconds - FloorDiv(nanoseconds, 1000000000) * 1000000000);
  t.utc_ = true;
  t.offset_ = 0;
  return t;
}

Time Time::InOffset(int32_t offset_seconds) const {
  Time t = *this;
  // Cleared even for offset 0, which keeps "+00:00" distinct from "Z" under ==.
  t.utc_ = false;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::InUTC() const {
  Time t = *this;
  t.utc_ = true;
  t.offset_ = 0;
  return t;
}

Time Time::FromSystem(SystemTime tp) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t sec = FloorDiv(ns, 1000000000);
  return Unix(sec, static_cast<int32_t>(ns - sec * 1000000000));
}

Time Time::FromSystemLocal(SystemTime tp) {
  Time t = FromSystem(tp);
  time_t secs = static_cast<time_t>(t.sec_);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return t;
  return t.InOffset(static_cast<int32_t>(local.tm_gmtoff));
}

SystemTime Time::ToSystem() const {
  // One second below the limit leaves room for nsec_ in the sum below. The zero time lies far
  // under -kMaxSec and so becomes SystemTime::min().
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (sec_ > kMaxSec) return SystemTime::max();
  if (sec_ < -kMaxSec) return SystemTime::min();
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(sec_ * 1000000000 + nsec_)));
}

bool Time::IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }

Time::Civil Time::ToCivil() const {
  Civil c{};
  c.utc = utc_;
  c.offset_seconds = OffsetSeconds();
  const int64_t local = sec_ + c.offset_seconds;
  // Floor division leaves rem in 0..86399 before 1970 too: local -1 is day -1 with rem 86399, or
  // 23:59:59.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t rem = local - days * kSecondsPerDay;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  return c;
}

bool Time::Before(const Time& other) const {
  return sec_ < other.sec_ || (sec_ == other.sec_ && nsec_ < other.nsec_);
}

Result<Time> ParseRFC3339(std::string_view text) {
  std::string_view value = text;

  // Year: four characters, the first a digit, all digits.
  if (value.size() < 4 || !IsDigit(value, 0)) return Fail(ElemError(text, value, "2006"));
  int64_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!IsDigit(value, i)) return Fail(ElemError(text, value, "2006"));
    year = year * 10 + (value[i] - '0');
  }
  value.remove_prefix(4);

  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;

  if (!Skip(value, '-')) return Fail(ElemError(text, value, "-"));
  std::string_view hold = value;
  if (!GetNum(value, true, month)) return Fail(ElemError(text, hold, "01"));
  if (month <= 0 || month > 12) return Fail(MessageError(text, ": month out of range"));

  if (!Skip(value, '-')) return Fail(ElemError(text, value, "-"));
  hold = value;
  if (!GetNum(value, true, day)) return Fail(ElemError(text, hold, "02"));

  if (!Skip(value, 'T')) return Fail(ElemError(text, value, "T"));
  hold = value;
  if (!GetNum(value, false, hour)) return Fail(ElemError(text, hold, "15"));
  if (hour >= 24) return Fail(MessageError(text, ": hour out of range"));

  if (!Skip(value, ':')) return Fail(ElemError(text, value, ":"));
  hold = value;
  if (!GetNum(value, true, minute)) return Fail(ElemError(text, hold, "04"));
  if (minute >= 60) return Fail(MessageError(text, ": minute out of range"));

  if (!Skip(value, ':')) return Fail(ElemError(text, value, ":"));
  hold = value;
  if (!GetNum(value, true, second)) return Fail(ElemError(text, hold, "05"));
  if (second >= 60) return Fail(MessageError(text, ": second out of range"));
  // A separator with no digit after it is left in place, and the zone check then rejects it.
  if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigit(value, 1)) {
    size_t n = 2;
    while (n < value.size() && IsDigit(value, n)) ++n;
    // used counts the separator plus at most nine digits; shorter fractions are then scaled up, so
    // ".5" gives 5 multiplied by ten eight times, 500000000.
    const size_t used = n > 10 ? 10 : n;
    int64_t ns = 0;
    for (size_t i = 1; i < used; ++i) ns = ns * 10 + (value[i] - '0');
    for (size_t i = used; i < 10; ++i) ns *= 10;
    nsec = static_cast<int32_t>(ns);
    value.remove_prefix(n);
  }

  bool utc = false;
  int32_t offset = 0;
  // The sign is judged after six characters have been consumed, so its error needs this saved
  // start of the zone.
  hold = value;
  if (!value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    utc = true;
  } else {
    if (value.size() < 6 || value[3] != ':') return Fail(ElemError(text, hold, "Z07:00"));
    std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
    int hr = 0, mi = 0;
    if (!GetNum(hh, true, hr) || !GetNum(mm, true, mi)) return Fail(ElemError(text, hold, "Z07:00"));
    const char sign = value[0];
    value.remove_prefix(6);
    if (hr > 24) return Fail(MessageError(text, ": time zone offset hour out of range"));
    if (mi > 60) return Fail(MessageError(text, ": time zone offset minute out of range"));
    if (sign != '+' && sign != '-') return Fail(ElemError(text, hold, "Z07:00"));
    offset = (hr * 60 + mi) * 60;
    if (sign == '-') offset = -offset;
  }
  if (!value.empty()) return Fail(MessageError(text, ": extra text: " + Quote(value)));
  // The day is checked last, though month and year are known earlier, so a bad zone or extra text
  // is reported before a bad day.
  if (day < 1 || day > DaysIn(month, year)) return Fail(MessageError(text, ": day out of range"));

  const int64_t local = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The fields are local to the written zone: 02:00 at +02:00 minus 7200 is midnight UTC.
  Time t = Time::Unix(local - offset, nsec);
  return utc ? t : t.InOffset(offset);
}

std::string FormatRFC3339Nano(const Time& t) { return Format(t, true); }
std::string FormatRFC3339(const Time& t) { return Format(t, false); }

}  // namespace plovet
