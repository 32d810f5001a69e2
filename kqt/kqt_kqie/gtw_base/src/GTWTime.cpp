/*
 * Holds a point in time as unsigned seconds since the epoch and converts it to and from local
 * calendar fields and text. Zero doubles as "not set": IsValid, the field getter and both text
 * conversions refuse it. All conversions to fields go through ToLocal, so results depend on the
 * process's time zone.
 */
#include "GTWTime.h"

#include <cstdio>
#include <ctime>

namespace {

bool ToLocal(unsigned long long value, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(value);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

GTWTime::GTWTime() : mValue(0) {}
GTWTime::GTWTime(unsigned long long value) : mValue(value) {}
GTWTime::GTWTime(const GTWTime& other) : mValue(other.mValue) {}
GTWTime& GTWTime::operator=(const GTWTime& other) {
  mValue = other.mValue;
  return *this;
}
GTWTime::~GTWTime() = default;

bool GTWTime::operator==(const GTWTime& other) const { return mValue == other.mValue; }
bool GTWTime::operator!=(const GTWTime& other) const { return mValue != other.mValue; }
bool GTWTime::operator<(const GTWTime& other) const { return mValue < other.mValue; }
bool GTWTime::operator>(const GTWTime& other) const { return mValue > other.mValue; }
bool GTWTime::Equals(const GTWTime& other) const { return mValue == other.mValue; }

GTWTime GTWTime::CurrentTime() {
  return GTWTime(static_cast<unsigned long long>(std::time(nullptr)));
}

void GTWTime::SetTime(unsigned long long value) { mValue = value; }
unsigned long long GTWTime::GetTime() const { return mValue; }
bool GTWTime::IsValid() const { return mValue != 0; }

bool GTWTime::SetTime(int year, int month, int day, int hour, int minute, int second) {
  // The casts turn a negative hour, minute or second into a huge unsigned number, so one
  // comparison rejects both ends of the range.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 ||
      static_cast<unsigned>(hour) > 23 || static_cast<unsigned>(minute) > 59 ||
      static_cast<unsigned>(second) > 59) {
    return false;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  // mktime also normalises days the range check lets through: 30 February 2023 becomes 2 March.
  const std::time_t t = std::mktime(&tm);
  // Times before the epoch (or not representable) cannot be held in the
  // unsigned value; refuse rather than store a wrapped-around number.
  if (t == static_cast<std::time_t>(-1) || t < 0) return false;
  mValue = static_cast<unsigned long long>(t);
  return true;
}

bool GTWTime::GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second,
                      int* weekday) const {
  if (mValue == 0) return false;
  std::tm tm{};
  if (!ToLocal(mValue, tm)) return false;
  // Null pointers mark fields the caller does not want.
  if (year) *year = tm.tm_year + 1900;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec;
  // tm_wday starts at 0 for Sunday, so the result runs from 1 (Sunday) to 7 (Saturday).
  if (weekday) *weekday = tm.tm_wday + 1;
  return true;
}

bool GTWTime::DateToString(GTWString& out, bool shortForm) const {
  // Clearing first means a false result always comes with an empty string.
  out.clear();
  if (mValue == 0) return false;
  std::tm tm{};
  if (!ToLocal(mValue, tm)) return false;
  char buffer[100];
  if (shortForm) {
    // Month, day and year without padding, such as 3/7/2024.
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  } else if (std::strftime(buffer, sizeof buffer, "%A, %B %d, %Y", &tm) == 0) {
    buffer[0] = '\0';
  }
  out = GTWString(buffer, GTWString::GTWEncodingUTF8);
  return true;
}

bool GTWTime::TimeToString(GTWString& out) const {
  out.clear();
  if (mValue == 0) return false;
  std::tm tm{};
  if (!ToLocal(mValue, tm)) return false;
  char buffer[32];
  // A twelve-hour clock: 15:05 reads 03:05PM in the C locale. When strftime returns 0 the buffer's
  // content is unspecified, so it is made empty.
  if (std::strftime(buffer, sizeof buffer, "%I:%M%p", &tm) == 0) buffer[0] = '\0';
  out = GTWString(buffer, GTWString::GTWEncodingUTF8);
  return true;
}
