// Removal of a folder with everything below it.
#pragma once

#include <string>

namespace tarnwick {

// Outcome of remove_tree: `error` is the errno of the first failure (0 when the whole tree is
// gone) and `message` says what could not be removed and why.
struct TreeRemoval {
  int error = 0;
  std::string message;
  bool ok() const { return error == 0; }
};

// Removes the path and, when it is a folder, everything below it. Symbolic links are removed,
// never followed. The walk holds at most two descriptors at any depth and never forms paths
// longer than one name, so trees deeper than the descriptor limit or PATH_MAX are removed too.
// A missing path counts as removed. After a failure the walk goes on with the rest: what could
// not be removed stays. A folder that is moved away while it is walked stops the walk.
TreeRemoval remove_tree(const std::string& path);

}  // namespace tarnwick
