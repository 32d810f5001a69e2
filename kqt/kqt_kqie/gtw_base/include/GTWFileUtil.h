#pragma once

#include <string>
#include <vector>

#include "GTWFile.h"
#include "GTWString.h"

// Runs one shell command with its output read through a pipe and waits for
// it; replaceable for tests.
class GTWShellRunner {
 public:
  virtual ~GTWShellRunner();
  // True when the command could be started and waited for; the command's
  // own exit status is not examined.
  virtual bool Run(const std::string& command);
};

// Static file and folder utilities.
class GTWFileUtil {
 public:
  static GTWString GetSeparator();
  static std::vector<GTWString> GetReservedNames();
  static std::vector<GTWString> GetIllegalCharacters();
  static GTWFile GetSystemTempDirectory();
  static GTWString GetCurrentExecutablePath(bool withName);
  static bool IsDirectory(const GTWString& path);
  static bool DeleteDirectory(GTWFile& folder, bool removeFolderItself);
  static GTWFile CreateUniqueDirectory(const GTWString& parent, const GTWString& prefix);
  static GTWFile CreateUniqueTemporaryDirectory();
  static bool RenameFile(GTWFile& file, const GTWString& newName);
  static bool MakeCopyOfFile(const GTWFile& source, const GTWFile& destination, bool failIfExists);
  static bool MoveFile(const GTWFile& source, const GTWFile& destination, bool failIfExists);
  static GTWFile CreateUniqueFile(const GTWString& folder, const GTWString& prefix,
                                  const GTWString& extension);
  static GTWFile CreateUniqueTemporaryFile(const GTWString& prefix, const GTWString& extension);
  static bool GetFileNamesInDirectory(const GTWString& folder, const GTWString& prefix,
                                      const GTWString& suffix, const GTWString& extension,
                                      std::vector<GTWString>& names, bool withPath);
  static bool GetFile(const GTWString& url, const GTWFile& target);
  static bool CopyDirectory(const GTWFile& source, const GTWFile& destination, bool recursive,
                            bool failIfExists);

  // Quotes a text as one single-quoted shell word.
  static std::string QuoteForShell(const std::string& text);

  // Replaces the shell runner for every later command; null restores the
  // default. The object stays owned by the caller.
  static void SetShellRunner(GTWShellRunner* runner);
  static GTWShellRunner& GetShellRunner();
};
