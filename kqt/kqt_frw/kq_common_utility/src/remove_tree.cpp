#include "kq_common_utility/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down: how to find it again from its parent, how to recognise it when the
// walk climbs back through "..", and the sub-folders still to be removed.
struct Level {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> pending;
};

class TreeRemover {
 public:
  TreeRemoval run(const std::string& path);

 private:
  void note_failure(int err, const std::string& what);
  std::string shown(const std::string& name) const;
  bool enter(UniqueFd& dir, const std::string& name);
  bool climb(UniqueFd& dir);
  void clear_files(int dir, Level& level);

  std::string root_;
  std::vector<Level> levels_;
  TreeRemoval outcome_;
};

void TreeRemover::note_failure(int err, const std::string& what) {
  if (outcome_.error != 0) return;  // the first failure is the one reported
  outcome_.error = err;
  outcome_.message = what + ": " + error_text(err);
}

// The path of `name` inside the current folder, for messages only.
std::string TreeRemover::shown(const std::string& name) const {
  std::string path = root_;
  for (std::size_t i = 1; i < levels_.size(); ++i) path += "/" + levels_[i].name;
  return name.empty() ? path : path + "/" + name;
}

// Removes every entry of the folder that is not a folder and records the sub-folders.
void TreeRemover::clear_files(int dir, Level& level) {
  const int listing_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int err = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    note_failure(err, "cannot list " + shown(""));
    return;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      level.pending.push_back(name);
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      note_failure(errno, "cannot remove " + shown(name));
    }
    errno = 0;
  }
  if (errno != 0) note_failure(errno, "cannot list " + shown(""));
  ::closedir(listing);
}

// Steps from the current folder down into its sub-folder `name`.
bool TreeRemover::enter(UniqueFd& dir, const std::string& name) {
  UniqueFd child(::openat(dir.get(), name.c_str(), kDirOpenFlags));
  struct stat st {};
  if (!child.valid() || ::fstat(child.get(), &st) != 0) {
    const int err = errno;
    // Replaced by a link or a file since it was listed: removed like one.
    if ((err == ELOOP || err == ENOTDIR) && ::unlinkat(dir.get(), name.c_str(), 0) == 0)
      return false;
    if (err != ENOENT) note_failure(err, "cannot open " + shown(name));
    return false;
  }
  levels_.push_back(Level{name, st.st_dev, st.st_ino, {}});
  dir = std::move(child);
  clear_files(dir.get(), levels_.back());
  return true;
}

// Steps from the current (emptied) folder back up to its parent and removes it there. False when
// the parent is not the folder the walk came from: the tree was moved and the walk must stop.
bool TreeRemover::climb(UniqueFd& dir) {
  UniqueFd parent(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  const Level& above = levels_[levels_.size() - 2];
  if (!parent.valid() || ::fstat(parent.get(), &st) != 0) {
    note_failure(errno, "cannot return from " + shown(""));
    return false;
  }
  if (st.st_dev != above.device || st.st_ino != above.inode) {
    note_failure(ESTALE, "folder moved during removal: " + shown(""));
    return false;
  }
  const std::string name = levels_.back().name;
  levels_.pop_back();
  dir = std::move(parent);
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    note_failure(errno, "cannot remove " + shown(name));
  }
  return true;
}

TreeRemoval TreeRemover::run(const std::string& path) {
  root_ = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) note_failure(errno, "cannot examine " + path);
    return outcome_;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      note_failure(errno, "cannot remove " + path);
    return outcome_;
  }
  UniqueFd dir(::open(path.c_str(), kDirOpenFlags));
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    note_failure(errno, "cannot open " + path);
    return outcome_;
  }
  levels_.push_back(Level{path, st.st_dev, st.st_ino, {}});
  clear_files(dir.get(), levels_.back());
  while (true) {
    Level& current = levels_.back();
    if (!current.pending.empty()) {
      const std::string name = std::move(current.pending.back());
      current.pending.pop_back();
      enter(dir, name);
      continue;
    }
    if (levels_.size() == 1) break;
    if (!climb(dir)) return outcome_;
  }
  dir.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) note_failure(errno, "cannot remove " + path);
  return outcome_;
}

}  // namespace

TreeRemoval remove_tree(const std::string& path) { return TreeRemover().run(path); }

}  // namespace tarnwick
