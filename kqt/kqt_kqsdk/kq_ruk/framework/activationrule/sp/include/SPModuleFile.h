// The file side of the bridge's string library: a whole file read into wide text (UTF-16 with
// byte-order mark, or UTF-8), the exception it throws, the message catalog that gives the
// exception its text, and a few system utilities.
#pragma once

#include <map>

#include "SPString.h"

// Codes of a file that does not exist (or is a directory) and of one that cannot be opened or read.
constexpr int SP_ERROR_FILE_NOT_FOUND = 6047;
constexpr int SP_ERROR_FILE_OPEN = 6046;

class SPException {
 public:
  SPException(int code, const SPUString& message);
  SPException(int code, const char* message);
  SPException(int code, const wchar_t* message);
  virtual ~SPException();

  int GetCode() const { return code; }
  SPUString GetMessage() const { return message; }
  SPString GetMessageText() const;
  const char* GetMessageTextC();
  const wchar_t* GetMessageW() const { return message.c_str(); }

  int code;
  SPUString message;

 private:
  SPString m_narrow;  // keeps the text of GetMessageTextC alive
};

class SPModule {
 public:
  explicit SPModule(const SPString& name) : m_name(name) {}
  virtual ~SPModule() = default;
  const SPString& GetName() const { return m_name; }

 private:
  SPString m_name;
};

// A whole file read at construction; throws SPException 6047 (missing, or a folder) or 6046 (it
// cannot be opened, read whole, or decoded: a file without the UTF-16 mark must be UTF-8).
class SPModuleFile : public SPModule {
 public:
  explicit SPModuleFile(const SPString& path);
  ~SPModuleFile() override = default;

  SPUString GetContent() const { return m_content; }
  bool IsUnicode() const { return m_unicode; }

 private:
  SPUString m_content;
  bool m_unicode;
};

// UTF-16 little-endian text after its byte-order mark; empty when the file does not open.
SPUString ReadUnicodeFile(const SPString& path);
SPUString ReadUnicodeFile(const char* path);

// Messages by id from a catalog file, in one language, parsed once per file and language.
class SPMessageFile {
 public:
  SPMessageFile(const SPString& fileName, const SPString& language);
  virtual ~SPMessageFile() = default;

  // The message with "%n" as line feeds and the placeholders %1..%n replaced by the arguments
  // (each first occurrence only); empty when the id has no entry.
  SPUString GetMessage(int id, int count, ...) const;

 private:
  SPString m_key;
};

bool SPIsRootUser();
void SPRebootSystem();
SPString SPGetDefaultLanguage();
int SPGetTerminalWidth();
