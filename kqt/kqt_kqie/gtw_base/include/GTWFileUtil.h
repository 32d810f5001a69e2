// File and folder helpers of the foundation classes: separators, temporary and unique folders,
// the running program's path, renames, removal of a folder's contents.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "GTWFile.h"
#include "GTWString.h"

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

  // Runs one shell command through the base utilities' host-command seam
  // (HostProcess.h, which tests replace), its output read and dropped; a
  // command still running at its time-out is killed with its process group.
  // True when the command was started and ended within the time-out; its own
  // exit status is not examined.
  static bool RunShellCommand(const std::string& command, std::chrono::milliseconds timeout);
};
