/*
 * Handles a path as text, cutting and editing it at slashes and dots, and asks the system about
 * the named file only in the methods that need it. No file stays open between calls, so an answer
 * such as Exists can be out of date by the next call. NameBounds gives GetName, SetName,
 * SetExtension and ParentExists the same view of the last name, with one trailing separator left
 * out. Emptying a folder and touching a file are handed to GTWFileUtil, which itself works on
 * GTWFile objects.
 */
#include "GTWFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "GTWFileUtil.h"

namespace {

constexpr unsigned short kSeparator = '/';
constexpr unsigned short kDot = '.';

std::string Utf8(const GTWString& text) { return text.GetUTF8String(); }

GTWString FromUtf8(const std::string& text) {
  return GTWString(text.c_str(), GTWString::GTWEncodingUTF8);
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool StatOk(const GTWString& path) {
  struct stat st {};
  return stat(Utf8(path).c_str(), &st) == 0;
}

bool EndsWithSeparator(const GTWString& path) { return !path.empty() && path.back() == kSeparator; }

// Start and end (exclusive) of the last name in the path; a trailing
// separator is not part of the name.
void NameBounds(const GTWString& path, size_t& begin, size_t& end) {
  // For "/a/b/" the end is 4 and the last separator before it is at 2, so the name runs from 3 to
  // 4: "b". Only one trailing separator is dropped, so "a//" has an empty name.
  end = EndsWithSeparator(path) ? path.size() - 1 : path.size();
  // Covers the empty path and "/". Without it end - 1 would wrap round and the search would start
  // from the end of the text.
  if (end == 0) {
    begin = 0;
    return;
  }
  const size_t sep = path.rfind(kSeparator, end - 1);
  begin = (sep == GTWString::npos) ? 0 : sep + 1;
}

bool ContainsIllegalCharacter(const GTWString& text) {
  for (const GTWString& illegal : GTWFileUtil::GetIllegalCharacters()) {
    if (text.find(illegal) != GTWString::npos) return true;
  }
  return false;
}

}  // namespace

GTWFile::GTWFile() = default;
GTWFile::GTWFile(const GTWString& path) : mPath(path) {}
// The GTWString copy constructor stops at the first zero unit, while the assignment below keeps
// every unit.
GTWFile::GTWFile(const GTWFile& other) : mPath(other.mPath) {}
GTWFile& GTWFile::operator=(const GTWFile& other) {
  mPath = other.mPath;
  return *this;
}
GTWFile::~GTWFile() = default;

// Compares the text unit by unit with no clean-up of the path, so "/a" and "/a/" are different.
bool GTWFile::operator==(const GTWFile& other) const {
  return static_cast<const GTWString::Base&>(mPath) == other.mPath;
}
bool GTWFile::operator!=(const GTWFile& other) const { return !(*this == other); }

bool GTWFile::HasPath() const { return !mPath.empty(); }
GTWString GTWFile::GetPath() const { return mPath; }
int GTWFile::SetPath(const GTWString& path) {
  mPath = path;
  return 0;
}

bool GTWFile::Exists() const { return !mPath.empty() && StatOk(mPath); }

// Bytes for a file, number of entries for a folder. A path that cannot be examined gives 0 as
// well.
unsigned long long GTWFile::GetSize() const {
  if (mPath.empty()) return 0;
  const std::string path = Utf8(mPath);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<unsigned long long>(st.st_size);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  unsigned long long count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

// A missing path has size 0 and so counts as empty; use Exists to tell the two apart.
bool GTWFile::IsEmpty() const { return !mPath.empty() && GetSize() == 0; }

// For a folder only its contents are handled and the answer is false, so true means that a single
// file was unlinked.
bool GTWFile::Delete() {
  if (mPath.empty()) return false;
  if (GTWFileUtil::IsDirectory(mPath)) {
    GTWFileUtil::DeleteDirectory(*this, false);
    return false;
  }
  return unlink(Utf8(mPath).c_str()) == 0;
}

bool GTWFile::Touch() {
  if (!Exists() || GTWFileUtil::IsDirectory(mPath)) return false;
  // The -c option keeps touch from creating the file if it has vanished since the check, and --
  // keeps a path with a leading hyphen from being read as an option.
  GTWFileUtil::RunShellCommand("touch -c -- " + GTWFileUtil::QuoteForShell(Utf8(mPath)),
                               std::chrono::minutes(1));
  return true;
}

// Checks the path piece by piece, because the separator is itself in the list of illegal
// characters. "/a/b" gives the pieces "", "a" and "b"; empty pieces pass.
bool GTWFile::HasValidPath() const {
  if (mPath.empty()) return false;
  const std::vector<GTWString> reserved = GTWFileUtil::GetReservedNames();
  size_t begin = 0;
  while (true) {
    const size_t sep = mPath.find(kSeparator, begin);
    const GTWString piece(
        mPath.substr(begin, sep == GTWString::npos ? GTWString::npos : sep - begin));
    if (ContainsIllegalCharacter(piece)) return false;
    for (const GTWString& name : reserved) {
      if (static_cast<const GTWString::Base&>(name) == piece) return false;
    }
    if (sep == GTWString::npos) break;
    begin = sep + 1;
  }
  return true;
}

GTWString GTWFile::GetName() const {
  if (mPath.empty()) return GTWString();
  size_t begin, end;
  NameBounds(mPath, begin, end);
  return GTWString(mPath.substr(begin, end - begin));
}

// Cuts at the last dot, so "a.tar.gz" gives "a.tar". Unlike GetName it does not skip a trailing
// separator: "/a/b/" gives an empty text.
GTWString GTWFile::GetBaseName() const {
  if (mPath.empty()) return GTWString();
  const size_t sep = mPath.rfind(kSeparator);
  GTWString::Base name = (sep == GTWString::npos) ? GTWString::Base(mPath) : mPath.substr(sep + 1);
  const size_t dot = name.rfind(kDot);
  if (dot != GTWString::npos) name.erase(dot);
  return GTWString(name);
}

GTWString GTWFile::GetExtension() const {
  const GTWString name = GetName();
  const size_t dot = name.rfind(kDot);
  if (dot == GTWString::npos) return GTWString();
  return GTWString(name.substr(dot + 1));
}

// For "/a/b" the result is "/a/" with the separator and "/a" without. RenameFile relies on the
// first form being empty for a bare name, so that it can put the new name straight after it.
GTWString GTWFile::GetParentPath(bool withSeparator) const {
  if (mPath.empty()) return GTWString();
  const size_t sep = mPath.rfind(kSeparator);
  if (sep == GTWString::npos) return withSeparator ? GTWString() : mPath;
  return GTWString(mPath.substr(0, withSeparator ? sep + 1 : sep));
}

// Only the name's own range is replaced, so a trailing separator survives: "/a/b/" with "c"
// becomes "/a/c/". The root has no name and is refused.
bool GTWFile::SetName(const GTWString& name) {
  if (name.empty() || GetName().empty()) return false;
  size_t begin, end;
  NameBounds(mPath, begin, end);
  mPath.replace(begin, end - begin, name);
  return true;
}

bool GTWFile::AppendName(const GTWString& name) {
  if (name.empty() || mPath.empty() || !name.IsPermissableFileName()) return false;
  if (!EndsWithSeparator(mPath)) mPath.push_back(kSeparator);
  mPath.append(name);
  return true;
}

// "/a/b/" becomes "/a". The trailing separator is taken off a copy, so a path with no parent stays
// exactly as it was, and the result is still true.
bool GTWFile::RemoveName() {
  if (mPath.empty()) return false;
  GTWString::Base path = mPath;
  if (EndsWithSeparator(mPath)) path.pop_back();
  const size_t sep = path.rfind(kSeparator);
  if (sep == GTWString::npos) return true;
  mPath = GTWString(path.substr(0, sep));
  return true;
}

bool GTWFile::SetExtension(const GTWString& extension) {
  if (extension.empty()) return false;
  size_t begin, end;
  NameBounds(mPath, begin, end);
  // An empty name is ruled out first because end - 1 could wrap round.
  const size_t dot = (end > begin) ? mPath.rfind(kDot, end - 1) : GTWString::npos;
  // A dot before the name belongs to a folder. In "/a.b/c" the name begins at 5 and the dot is at
  // 2, so "txt" is added as a new extension, giving "/a.b/c.txt".
  if (dot != GTWString::npos && dot >= begin) {
    mPath.replace(dot + 1, end - dot - 1, extension);
  } else {
    GTWString::Base suffix(1, kDot);
    suffix.append(extension);
    mPath.insert(end, suffix);
  }
  return true;
}

bool GTWFile::IsValidName() const {
  const GTWString name = GetName();
  return !name.empty() && !ContainsIllegalCharacter(name);
}

bool GTWFile::ParentExists() const {
  if (mPath.empty() || GetName().empty()) return false;
  size_t begin, end;
  NameBounds(mPath, begin, end);
  if (begin == 0) return StatOk(FromUtf8("."));  // a bare name lives in the current folder
  if (begin == 1) return StatOk(FromUtf8("/"));  // a name directly under the root
  // Leaves out the separator before the name: in "/a/b" the name begins at 3, so "/a" is examined.
  return StatOk(GTWString(mPath.substr(0, begin - 1)));
}

bool GTWFile::MakeDirectory(bool recursive, GTWErrorCodeEnum* /*error*/) {
  if (mPath.empty() || GTWFileUtil::IsDirectory(mPath)) return false;
  if (!recursive) {
    if (!ParentExists()) return false;
    return mkdir(Utf8(mPath).c_str(), 0775) != 0;
  }
  const std::string path = Utf8(mPath);
  size_t pos = 0;
  while (pos < path.size()) {
    // Each level runs up to and including its next separator, so "/a/b" is visited as "/", "/a/"
    // and "/a/b". Parents come first because mkdir creates one level at a time; levels already
    // made stay when a later one fails.
    size_t sep = path.find('/', pos);
    const size_t levelEnd = (sep == std::string::npos) ? path.size() : sep + 1;
    const std::string level = path.substr(0, levelEnd);
    pos = levelEnd;
    if (level.size() >= 2 && level.compare(level.size() - 2, 2, ":/") == 0) continue;
    struct stat st {};
    if (stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (mkdir(level.c_str(), 0775) != 0) return true;
  }
  return false;
}

// Without recursive an existing file is refused. With it the file is opened for writing and loses
// its contents.
bool GTWFile::Create(bool recursive, GTWErrorCodeEnum* /*error*/) {
  if (mPath.empty()) return false;
  if (recursive) {
    if (!ParentExists()) {
      // The outcome of creating the parents is not examined here; if the folder is still missing,
      // the fopen below fails.
      GTWFile parent(GetParentPath(false));
      parent.MakeDirectory(true, nullptr);
    }
  } else if (!ParentExists() || Exists()) {
    return false;
  }
  FILE* stream = std::fopen(Utf8(mPath).c_str(), "w");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

GTWTime GTWFile::GetTime(GTWFileTimeEnum) const { return GTWTime(); }
bool GTWFile::SetTime(GTWFileTimeEnum, const GTWTime&) { return false; }
bool GTWFile::IsOpen() const { return false; }
bool GTWFile::CanOpen(GTWFileAccessModeEnum, GTWFileShareModeEnum) const { return false; }
bool GTWFile::ResolveAlias() { return false; }
bool GTWFile::GetBool(GTWFileBoolEnum) const { return false; }
bool GTWFile::SetBool(GTWFileBoolEnum flag, bool) {
  return Exists() && static_cast<int>(flag) == 8;
}
void GTWFile::ResolvePathAliases() {}
