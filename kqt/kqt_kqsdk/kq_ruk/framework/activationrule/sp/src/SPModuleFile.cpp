/*
 * Loads whole files as wide text and turns numeric ids into message text. SPModuleFile reads
 * UTF-16 when the file opens with the bytes FF FE and UTF-8 otherwise, and reports a failed load
 * as an SPException whose text comes from the catalog mc.txt. A catalog is parsed into a
 * process-wide cache when an SPMessageFile is built; the object keeps the key, and GetMessage
 * looks the catalog up by it. ReadUnicodeFile answers a file it cannot open with empty text, so a
 * missing catalog leads to empty messages and not to a second exception.
 */
#include "SPModuleFile.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using MessageCatalog = std::map<int, SPUString>;

// Parsed catalogs by key (file name, "_", language); entries are only ever added.
std::map<SPString, MessageCatalog>& MessageCatalogCache() {
  static std::map<SPString, MessageCatalog> cache;
  return cache;
}

// Replaces the first occurrence of `from` by `to`.
void ReplaceFirst(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  const size_t at = text.find(from);
  if (at != std::wstring::npos) text.replace(at, from.size(), to);
}

// Searching resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found everywhere and the loop
// would not end.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One entry of a catalog block: the id after "MessageId=" and the last counting language section.
void StoreBlock(const std::wstring& block, const std::wstring& language, MessageCatalog& catalog) {
  const size_t idAt = block.find(L"MessageId=");
  if (idAt == std::wstring::npos) return;
  // Lines were cut at the line feed and joined, so the carriage return they kept is what ends a
  // field: "MessageId=12\rLanguage=en\rHello\r" gives id 12 and the text "Hello\r".
  const size_t idEnd = block.find(L'\r', idAt);
  const std::wstring idText =
      block.substr(idAt + 10, idEnd == std::wstring::npos ? std::wstring::npos : idEnd - idAt - 10);
  const int id = SPWideToInt(idText.c_str());
  bool counted = false;
  std::wstring text;
  for (size_t at = block.find(L"Language="); at != std::wstring::npos;) {
    const size_t nameEnd = block.find(L'\r', at);
    if (nameEnd == std::wstring::npos) break;
    const std::wstring name = block.substr(at + 9, nameEnd - at - 9);
    const size_t next = block.find(L"Language=", nameEnd);
    // `en` counts beside the requested language, so a message without a translation still gets a
    // text.
    if (name == language || name == L"en") {
      text = block.substr(nameEnd + 1,
                          next == std::wstring::npos ? std::wstring::npos : next - nameEnd - 1);
      counted = true;
    }
    at = next;
  }
  // The first block with an id wins; a later duplicate is dropped, as is a block with no counting
  // section.
  if (counted && catalog.count(id) == 0) catalog[id] = SPUString(text);
}

bool IsIgnoredLine(const std::wstring& line) {
  // In CR LF text a blank line is a lone carriage return, hence the limit of one character.
  if (line.size() <= 1) return true;
  const size_t semicolon = line.rfind(L';');
  return semicolon == 0;
}

MessageCatalog ParseCatalog(const std::wstring& text, const std::wstring& language) {
  std::vector<std::wstring> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find(L'\n', at);
    const size_t stop = end == std::wstring::npos ? text.size() : end;
    if (stop > at) lines.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  MessageCatalog catalog;
  std::wstring block;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsIgnoredLine(lines[i])) continue;
    if (lines[i][0] != L'.') {
      block += lines[i];
      continue;
    }
    // A dot line ends the block when a "MessageId=" line or the end of the file follows. Otherwise
    // it belongs to the message: the dot line itself is dropped and the line after it joins the
    // block.
    size_t next = i + 1;
    while (next < lines.size() && IsIgnoredLine(lines[next])) ++next;
    if (next >= lines.size() || next == lines.size() - 1) {
      StoreBlock(block, language, catalog);
      return catalog;
    }
    if (lines[next].find(L"MessageId=") != std::wstring::npos) {
      StoreBlock(block, language, catalog);
      block.clear();
    }
    block += lines[next];
    i = next;
  }
  return catalog;
}

// Puts the path in place of %1 in the English entry for `code`; the result is empty when the
// catalog or the entry is missing.
SPUString FailureMessage(int code, const SPString& path) {
  const SPUString widePath(path.c_str());
  return SPMessageFile(SPString("mc.txt"), SPString()).GetMessage(code, 1, widePath.c_str());
}

}  // namespace

// --- SPException ------------------------------------------------------------------------------

SPException::SPException(int errorCode, const SPUString& text) : code(errorCode), message(text) {}
SPException::SPException(int errorCode, const char* text) : code(errorCode), message(text) {}
SPException::SPException(int errorCode, const wchar_t* text) : code(errorCode), message(text) {}
SPException::~SPException() = default;

SPString SPException::GetMessageText() const { return SPString(message.c_str()); }

// The narrow copy is kept in the exception, so the pointer holds until the next call or until the
// exception is destroyed.
const char* SPException::GetMessageTextC() {
  m_narrow = GetMessageText();
  return m_narrow.c_str();
}

// --- files ------------------------------------------------------------------------------------

SPUString ReadUnicodeFile(const char* path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return SPUString();
  std::wstring text;
  // The two bytes of the byte order mark are dropped without being checked.
  std::fgetc(file.get());
  std::fgetc(file.get());
  // Code units in little-endian order; a surrogate pair makes one character, a unit that
  // cannot pair stands as the replacement character.
  uint32_t pendingHigh = 0;
  while (true) {
    const int low = std::fgetc(file.get());
    const int high = std::fgetc(file.get());
    // A single byte left over at the end is dropped.
    if (low == EOF || high == EOF) break;
    const uint32_t unit = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 8);
    if (pendingHigh != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. This needs a wchar_t of
        // 32 bits, as on Linux.
        text += static_cast<wchar_t>(0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
        pendingHigh = 0;
        continue;
      }
      // The current unit is still handled below, since it may itself start a new pair.
      text += static_cast<wchar_t>(0xFFFD);
      pendingHigh = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      pendingHigh = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      text += static_cast<wchar_t>(0xFFFD);
    else if (unit != 0)
      text += static_cast<wchar_t>(unit);
  }
  if (pendingHigh != 0) text += static_cast<wchar_t>(0xFFFD);
  return SPUString(text);
}

SPUString ReadUnicodeFile(const SPString& path) { return ReadUnicodeFile(path.c_str()); }

SPModuleFile::SPModuleFile(const SPString& path) : SPModule(path), m_unicode(path.IsUnicodeFile()) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    throw SPException(SP_ERROR_FILE_NOT_FOUND, FailureMessage(SP_ERROR_FILE_NOT_FOUND, path));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SPException(SP_ERROR_FILE_OPEN, FailureMessage(SP_ERROR_FILE_OPEN, path));
  // Opening the file has shown that it can be read. ReadUnicodeFile opens it again by name and
  // could only answer a failure with empty text.
  if (m_unicode) {
    ::close(fd);
    m_content = ReadUnicodeFile(path);
    return;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.data() + done, size - done);
    // End of file and a read error both stop the loop; comparing `done` with `size` below catches
    // either.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // A file that cannot be read whole, or whose text is not UTF-8, is unreadable: an empty content
  // would read as a document without anything in it.
  std::wstring text;
  if (done != size || !SPUtf8ToWide(bytes.c_str(), text)) {
    throw SPException(SP_ERROR_FILE_OPEN, FailureMessage(SP_ERROR_FILE_OPEN, path));
  }
  m_content = text;
}

// --- message catalog --------------------------------------------------------------------------

SPMessageFile::SPMessageFile(const SPString& fileName, const SPString& language) {
  const SPString chosen = language.empty() ? SPString("en") : language;
  m_key = fileName + "_" + chosen;
  auto& cache = MessageCatalogCache();
  if (cache.count(m_key) != 0) return;
  const SPUString text = ReadUnicodeFile(fileName);
  // A file that could not be opened is cached as an empty catalog, so it is not tried again under
  // this key.
  cache[m_key] = ParseCatalog(text, SPUString(chosen.c_str()));
}

// The `count` extra arguments must be `const wchar_t*`; they fill %1, %2 and so on, and a null one
// counts as empty text.
SPUString SPMessageFile::GetMessage(int id, int count, ...) const {
  const auto& cache = MessageCatalogCache();
  const auto catalog = cache.find(m_key);
  if (catalog == cache.end()) return SPUString();
  const auto entry = catalog->second.find(id);
  if (entry == catalog->second.end()) return SPUString();
  std::wstring text(entry->second);
  // Carriage returns go first, so the line breaks of the catalog file vanish and "%n" alone makes
  // a line feed.
  ReplaceAll(text, L"\r", L"");
  ReplaceAll(text, L"%n", L"\n");
  va_list arguments;
  va_start(arguments, count);
  for (int i = 1; i <= count; ++i) {
    const wchar_t* argument = va_arg(arguments, const wchar_t*);
    ReplaceFirst(text, L"%" + std::to_wstring(i), argument != nullptr ? argument : L"");
  }
  va_end(arguments);
  return SPUString(text);
}

// --- system utilities ---------------------------------------------------------------------------

bool SPIsRootUser() { return ::geteuid() == 0; }

void SPRebootSystem() {
  ::sync();
  ::reboot(RB_AUTOBOOT);
}

SPString SPGetDefaultLanguage() { return SPString("en"); }

int SPGetTerminalWidth() {
  struct winsize size;
  // Fails when standard input is not a terminal, for instance in a pipe; 80 columns are assumed
  // then.
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) return 80;
  return size.ws_col;
}
