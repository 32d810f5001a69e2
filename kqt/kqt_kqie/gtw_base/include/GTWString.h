// The foundation classes' UTF-16 string, with conversions from and to single-byte and UTF-8 text.
#pragma once

#include <cstddef>
#include <ios>
#include <string>
#include <vector>

// Text type of the foundation library: UTF-16 code units, with conversions
// from and to UTF-8, single-byte and wchar_t text.
class GTWString : public std::basic_string<unsigned short> {
 public:
  using Base = std::basic_string<unsigned short>;

  enum GTWCharEncodingType {
    GTWEncodingSingleByte = 0,
    GTWEncodingUTF8 = 1,
  };

  GTWString();
  GTWString(const wchar_t* text);
  GTWString(const Base& units);
  // Copies the units up to the first zero unit.
  GTWString(const GTWString& other);
  GTWString(const char* text, GTWCharEncodingType encoding);
  virtual ~GTWString();

  // Copies every unit, zero units included.
  GTWString& operator=(const GTWString& other);

  static size_t GetNPos();

  std::wstring GetWstring() const;
  std::string GetUTF8String() const;
  // On entry `length` is the capacity of `buffer`; on success (0) it holds
  // the number of UTF-8 bytes written without the terminator. Returns 1 and
  // writes nothing for a null buffer, a zero capacity, or a text that does
  // not fit with its terminator.
  int GetCString(char* buffer, size_t& length);
  unsigned int GetIntValue(std::ios_base& (*manipulator)(std::ios_base&)) const;
  double GetDoubleValue() const;

  bool ContainsAny(const GTWString& set, unsigned start) const;
  GTWString SubString(size_t pos, size_t count) const;
  bool SubStrings(const GTWString& delimiters, std::vector<GTWString>& pieces) const;
  GTWString TrimWhiteSpaces(const GTWString& set) const;
  GTWString& ReplaceAll(const GTWString& from, const GTWString& to);

  bool ContainsSpecialCharacters() const;
  bool IsPermissableFileName() const;

  int AppendNumber(int value, const GTWString& format);
  int AppendNumber(int value);
  int AppendUNumber(unsigned value);
  int AppendNumber(long long value, const GTWString& format);
  int AppendNumber(long long value);
  int AppendUNumber(unsigned long long value);
};

bool operator==(const wchar_t* left, const GTWString& right);
bool operator==(const GTWString& left, const wchar_t* right);
bool operator==(const char* left, const GTWString& right);
bool operator==(const GTWString& left, const char* right);
GTWString& operator+=(GTWString& left, const char* right);
GTWString operator+(const wchar_t* left, const GTWString& right);
GTWString operator+(const GTWString& left, const wchar_t* right);
GTWString operator+(const char* left, const GTWString& right);
GTWString operator+(const GTWString& left, const char* right);
