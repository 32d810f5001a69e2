// A point in time as the foundation classes keep it: comparisons, its calendar parts and its text.
#pragma once

#include "GTWString.h"

// A point in time in whole seconds since 1970-01-01 00:00:00 UTC; 0 means
// not set. Calendar conversions use the host's local time zone.
class GTWTime {
 public:
  GTWTime();
  GTWTime(unsigned long long value);
  GTWTime(const GTWTime& other);
  GTWTime& operator=(const GTWTime& other);
  virtual ~GTWTime();

  bool operator==(const GTWTime& other) const;
  bool operator!=(const GTWTime& other) const;
  bool operator<(const GTWTime& other) const;
  bool operator>(const GTWTime& other) const;
  bool Equals(const GTWTime& other) const;

  static GTWTime CurrentTime();

  void SetTime(unsigned long long value);
  unsigned long long GetTime() const;
  bool IsValid() const;

  bool SetTime(int year, int month, int day, int hour, int minute, int second);
  // Weekday is 1 (Sunday) to 7 (Saturday); null pointers are skipped.
  bool GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second,
               int* weekday) const;

  bool DateToString(GTWString& out, bool shortForm) const;
  bool TimeToString(GTWString& out) const;

 private:
  unsigned long long mValue;
};
