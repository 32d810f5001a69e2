#include "HostSearchPath.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "FolderWay.h"

namespace {

// What PATH becomes when not one folder can be searched: no folder at all, so that a command is
// not found rather than looked up in the current folder, as an empty PATH would.
constexpr const char* kNoSearchFolder = "/dev/null";

std::vector<std::string> entriesOf(const std::string& path) {
  std::vector<std::string> entries;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type colon = path.find(':', start);
    entries.push_back(path.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) return entries;
    start = colon + 1;
  }
}

std::string joinedPath(const std::vector<std::string>& folders) {
  std::string value;
  for (const std::string& folder : folders) value += (value.empty() ? "" : ":") + folder;
  return value;
}

// The searchable folders of `path`, each once; the refused ones go to `refused` (may be null).
std::vector<std::string> searchable(const std::string& path,
                                    std::vector<RefusedSearchFolder>* refused) {
  std::vector<std::string> kept;
  std::vector<std::string> seen;
  for (const std::string& folder : entriesOf(path)) {
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    std::string why = searchFolderRefusal(folder);
    if (why.empty()) {
      kept.push_back(folder);
    } else if (refused != nullptr) {
      refused->push_back({folder, std::move(why)});
    }
  }
  return kept;
}

}  // namespace

std::string searchFolderRefusal(const std::string& folder) {
  // An empty or relative entry is looked up from the current folder, wherever that is.
  if (folder.empty() || folder[0] != '/') return "it is not an absolute path";
  // Every exec looks the folder up again by its name: nothing on the way may be replaceable.
  const FolderWay way = kq_open_folder_way(folder, WayRule::EverythingStaysInPlace);
  if (way.fd < 0) return way.refusal;
  ::close(way.fd);
  if (!kq_unchangeable_by_others(way.info)) return way.at + " can be changed by another user";
  return {};
}

HostSearchPath safeHostSearchPath(const char* path) {
  HostSearchPath result;
  std::vector<std::string> kept;
  if (path != nullptr) kept = searchable(path, &result.refused);
  if (kept.empty()) {
    result.fixed = true;
    kept = searchable(kFixedHostSearchPath, nullptr);
  }
  result.value = kept.empty() ? kNoSearchFolder : joinedPath(kept);
  return result;
}

HostSearchPath useSafeHostSearchPath() {
  HostSearchPath result = safeHostSearchPath(std::getenv("PATH"));
  ::setenv("PATH", result.value.c_str(), 1);
  return result;
}
