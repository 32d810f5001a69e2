// Narrow and wide value strings of the native bridge: the standard strings with a compare mode
// (1 case-sensitive, 2 case-insensitive), number constructors, substring, trimming, word wrapping,
// tokenizing and conversion between narrow (UTF-8, whatever the process's locale) and wide text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

enum SPCompareMode { SP_COMPARE_CASE = 1, SP_COMPARE_NOCASE = 2 };

class SPString : public std::string {
 public:
  SPString();
  SPString(const char* text);  // a null pointer throws std::logic_error
  SPString(const std::string& text);
  SPString(const SPString& other);
  // Narrowed from wide text (an empty text when it does not convert).
  SPString(const wchar_t* text);
  explicit SPString(int32_t value);  // "%.4X"
  explicit SPString(int64_t value);  // "%.4lX"
  explicit SPString(float value);    // "%f"
  explicit SPString(double value);   // "%f"
  virtual ~SPString();

  SPString& operator=(const SPString& other);
  SPString& operator=(const char* text);
  SPString& operator=(const std::string& text);
  SPString& operator=(int32_t value);
  SPString& operator=(int64_t value);
  SPString& operator=(float value);
  SPString& operator=(double value);
  SPString& operator+=(const SPString& other);

  int Compare(const SPString& other) const;
  int Compare(const SPString& other, int mode) const;
  void SetCompareMode(int mode) { compareMode = mode; }
  int GetCompareMode() const { return compareMode; }

  SPString SubString(size_t start, size_t count) const;
  SPString Trim() const;
  SPString WrapText(size_t width) const;
  void Replace(const std::string& from, const std::string& to);
  // The whole text with its NUL as wide text; null when the buffer is too small.
  wchar_t* ToWide(wchar_t* buffer, size_t capacity) const;
  // The string names an existing file that begins with the UTF-16 byte-order mark FF FE.
  bool IsUnicodeFile() const;
  void Tokenize(const char* delimiters, std::vector<SPString>& tokens) const;
  void SplitMultiString(std::vector<SPString>& strings) const;
  void SplitArguments(std::vector<SPString>& arguments) const;

 private:
  int compareMode;
};

class SPUString : public std::wstring {
 public:
  SPUString();
  SPUString(const wchar_t* text);  // a null pointer throws std::logic_error
  SPUString(const std::wstring& text);
  SPUString(const SPUString& other);
  // Converted from UTF-8 (an empty text when it is not UTF-8).
  SPUString(const char* text);  // a null pointer throws std::logic_error
  SPUString(const std::string& text);
  explicit SPUString(int32_t value);       // "%.4X"
  SPUString(int32_t value, bool decimal);  // "%.4d" whatever the flag
  explicit SPUString(int64_t value);       // "%.4lX"
  explicit SPUString(float value);
  explicit SPUString(double value);
  virtual ~SPUString();

  SPUString& operator=(const SPUString& other);
  SPUString& operator=(const wchar_t* text);
  SPUString& operator=(const std::wstring& text);
  SPUString& operator=(const char* text);  // null gives an empty text
  SPUString& operator=(const std::string& text);
  SPUString& operator=(int32_t value);
  SPUString& operator=(int64_t value);
  SPUString& operator=(float value);
  SPUString& operator=(double value);
  SPUString& operator+=(const SPUString& other);

  int Compare(const SPUString& other) const;
  int Compare(const SPUString& other, int mode) const;
  void SetCompareMode(int mode) { compareMode = mode; }
  int GetCompareMode() const { return compareMode; }

  SPUString SubString(size_t start, size_t count) const;
  SPUString Trim() const;
  SPUString WrapText(size_t width) const;
  // The value the text reads as hexadecimal; 0xFFFFFFFF for an empty text.
  uint32_t HexValue() const;
  void Tokenize(const wchar_t* delimiters, std::vector<SPUString>& tokens) const;
  void SplitMultiString(std::vector<SPUString>& strings) const;

 private:
  int compareMode;
};

SPString operator+(const SPString& left, const SPString& right);
SPString operator+(const SPString& left, const char* right);
SPUString operator+(const SPUString& left, const SPUString& right);
SPUString operator+(const SPUString& left, const wchar_t* right);

bool operator==(const SPString& left, const SPString& right);
bool operator!=(const SPString& left, const SPString& right);
bool operator<(const SPString& left, const SPString& right);
bool operator<=(const SPString& left, const SPString& right);
bool operator>(const SPString& left, const SPString& right);
bool operator>=(const SPString& left, const SPString& right);
bool operator==(const SPString& left, const char* right);  // the object's mode
bool operator==(const char* left, const SPString& right);  // always case-sensitive
bool operator==(const SPUString& left, const SPUString& right);
bool operator!=(const SPUString& left, const SPUString& right);
bool operator<(const SPUString& left, const SPUString& right);
bool operator<=(const SPUString& left, const SPUString& right);
bool operator>(const SPUString& left, const SPUString& right);
bool operator>=(const SPUString& left, const SPUString& right);

std::ostream& operator<<(std::ostream& out, const SPString& text);
std::ostream& operator<<(std::ostream& out, const SPUString& text);

int SPFormat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SPIntToString(int value, char* buffer);
void SPFloatToString(float value, char* buffer);
int SPWideToInt(const wchar_t* text);
// The narrow text of the bridge is UTF-8: false (and the output untouched) for bytes that are not
// well-formed UTF-8, or for a wide text holding a surrogate or a value above U+10FFFF.
bool SPUtf8ToWide(const std::string& text, std::wstring& wide);
bool SPWideToUtf8(const std::wstring& wide, std::string& text);
// UTF-16 (host order, beginning with the byte-order mark) to UTF-8; bytes written, or 0.
size_t SPUtf16ToUtf8(const uint16_t* input, size_t inputBytes, uint8_t* output, size_t outputBytes);
void SPTokenize(char* text, const char* delimiters, std::vector<SPString>& tokens);
void SPTokenizeW(wchar_t* text, const wchar_t* delimiters, std::vector<SPUString>& tokens);
void SPSplitMultiString(const char* list, std::vector<SPString>& strings);
void SPSplitMultiStringW(const wchar_t* list, std::vector<SPUString>& strings);
