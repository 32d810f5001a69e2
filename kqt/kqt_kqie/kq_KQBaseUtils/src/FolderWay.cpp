/*
 * Opens a folder by walking its path one name at a time, holding a descriptor of the folder
 * reached and resolving symbolic links itself. Before it moves on, each step checks whether
 * another user could replace the entry just opened, as strictly as the given rule asks. Names
 * still to be visited wait in a queue, and a link's target is put at its front. The result carries
 * either the open folder with its status and path, or a descriptor of -1 and the reason for the
 * refusal.
 */
#include "FolderWay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "SafeOpen.h"

namespace {

// As many as the kernel follows on one path.
constexpr int kMostLinks = 40;

// Root counts as one of us, since it can change everything anyway.
bool ownedByUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Works on the text alone: "/a/b" gives "/a", while "/a" and "/" give "/". The walk itself moves
// by descriptor; this only keeps the reported path in step.
std::string parentOf(const std::string& folder) {
  const std::string::size_type slash = folder.rfind('/');
  if (slash == std::string::npos) return folder + "/..";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Empty parts vanish, so "a//b/" adds a and b. They go in front of the waiting names: with c
// waiting, a link to "x/y" leaves x, y, c.
void pushNames(std::deque<std::string>& names, const std::string& path) {
  std::deque<std::string> added;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) added.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  names.insert(names.begin(), added.begin(), added.end());
}

std::string currentFolder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// One walk, name by name, holding the folder reached open.
class Walk {
 public:
  explicit Walk(WayRule rule) : m_rule(rule) {}

  // An empty path leaves no names and so gives the current folder. The result is moved out, so a
  // Walk serves one path only.
  FolderWay open(const std::string& path) {
    pushNames(m_names, path);
    if (!restart(!path.empty() && path[0] == '/')) return std::move(m_way);
    while (!m_names.empty()) {
      const std::string name = m_names.front();
      m_names.pop_front();
      if (name == ".") continue;
      if (!step(name)) {
        ::close(m_way.fd);
        m_way.fd = -1;
        return std::move(m_way);
      }
    }
    return std::move(m_way);
  }

 private:
  // Starts again from "/" or the current folder.
  bool restart(bool fromRoot) {
    // An absolute link restarts the walk midway, when a folder is still held open.
    if (m_way.fd >= 0) ::close(m_way.fd);
    m_way.at = fromRoot ? "/" : currentFolder();
    m_way.fd = ::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_way.fd < 0 || ::fstat(m_way.fd, &m_way.info) != 0) {
      m_way.refusal = m_way.at + " cannot be read: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool step(const std::string& name) {
    const std::string next = name == ".." ? parentOf(m_way.at) : joined(m_way.at, name);
    // Opened relative to the held folder and without following a link, so the status check and a
    // later reading of the link concern the very object opened here, even if its name is replaced
    // meanwhile.
    const int fd = ::openat(m_way.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      m_way.refusal = next + " cannot be read: " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    // ".." is a folder already passed on the way.
    const bool mustStay = m_rule == WayRule::EverythingStaysInPlace || S_ISLNK(info.st_mode);
    // Must come before the link is followed or the folder entered. Under the looser rule only
    // links are checked here.
    if (name != ".." && mustStay && !kq_keeps_in_place(m_way.info, info)) {
      m_way.refusal = displaced(next, info);
      ::close(fd);
      return false;
    }
    if (S_ISLNK(info.st_mode)) return follow(fd, next);
    if (!S_ISDIR(info.st_mode)) {
      m_way.refusal = next + " is not a folder";
      ::close(fd);
      return false;
    }
    ::close(m_way.fd);
    // Descriptor, status and path change together, because the next step judges its entry against
    // this folder's status.
    m_way.fd = fd;
    m_way.info = info;
    m_way.at = next;
    return true;
  }

  // Who can replace `next` (status `info`) in the folder reached: in a sticky folder of ours its
  // owner, else whoever can change the folder.
  std::string displaced(const std::string& next, const struct stat& info) const {
    const bool byOwner = (m_way.info.st_mode & S_ISVTX) != 0 && ownedByUs(m_way.info);
    if (S_ISLNK(info.st_mode)) {
      return next + (byOwner ? " is a symbolic link another user can change"
                             : " is a symbolic link in a folder another user can change");
    }
    return (byOwner ? next : m_way.at) + " can be changed by another user";
  }

  // The link `fd` (opened as itself): the names it holds take its place on the way.
  bool follow(int fd, const std::string& link) {
    char target[PATH_MAX];
    // The empty name makes readlinkat read the link behind the descriptor itself. One byte is kept
    // free for the terminator.
    const ssize_t length = ::readlinkat(fd, "", target, sizeof target - 1);
    // errno is saved before close can change it. Links are counted over the whole walk, so a loop
    // ends with ELOOP at the 41st.
    const int error = length < 0 ? errno : (++m_links > kMostLinks ? ELOOP : 0);
    ::close(fd);
    if (error != 0) {
      m_way.refusal = link + " cannot be read: " + std::strerror(error);
      return false;
    }
    target[length] = '\0';
    pushNames(m_names, target);
    // A relative target goes on from the folder that holds the link, which is still the one
    // reached; an absolute one goes back to "/".
    return target[0] != '/' || restart(true);
  }

  WayRule m_rule;
  FolderWay m_way;
  std::deque<std::string> m_names;
  int m_links = 0;
};

}  // namespace

// A folder owned by root is presented as our own, so the ownership test accepts both owners and
// its other conditions still apply.
bool kq_unchangeable_by_others(const struct stat& folder) {
  struct stat owned = folder;
  if (owned.st_uid == 0) owned.st_uid = ::geteuid();
  return kq_is_own_folder(owned, ::geteuid(), ::getegid());
}

// In a sticky folder only the entry's owner, the folder's owner or root can rename or remove an
// entry. In a root-owned sticky folder open to all, our own entry therefore stays, while another
// user's does not.
bool kq_keeps_in_place(const struct stat& folder, const struct stat& entry) {
  if (kq_unchangeable_by_others(folder)) return true;
  return (folder.st_mode & S_ISVTX) != 0 && ownedByUs(folder) && ownedByUs(entry);
}

// On success the descriptor is returned open; it is O_PATH, good for openat and fstat but not for
// reading the folder's contents.
FolderWay kq_open_folder_way(const std::string& path, WayRule rule) {
  return Walk(rule).open(path);
}
