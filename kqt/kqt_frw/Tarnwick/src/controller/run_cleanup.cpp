#include "tarnwick/controller/run_cleanup.h"

#include "kq_common_utility/remove_tree.h"
#include "kq_logger/logger.h"

namespace tarnwick {

void delete_tmp_folder(const std::string& path) {
  log_debug("delete_tmp_folder() - Begin");
  const TreeRemoval removal = remove_tree(path);  // never follows symbolic links
  if (removal.ok()) {
    log_debug("delete_tmp_folder() - Deleting the temp path is successful");
  } else {
    log_debug("delete_tmp_folder() - Failed to delete temp folder. Error type is: code " +
              std::to_string(removal.error) + " (" + removal.message + ")");
  }
  log_debug("delete_tmp_folder() - End");
}

}  // namespace tarnwick
