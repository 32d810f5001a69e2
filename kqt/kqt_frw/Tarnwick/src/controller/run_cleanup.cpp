#include "tarnwick/controller/run_cleanup.h"

#include <filesystem>
#include <system_error>

#include "kq_logger/logger.h"

namespace tarnwick {

void delete_tmp_folder(const std::string& path) {
  log_debug("delete_tmp_folder() - Begin");
  std::error_code error;
  std::filesystem::remove_all(path, error);  // never follows symbolic links
  if (!error) {
    log_debug("delete_tmp_folder() - Deleting the temp path is successful");
  } else {
    log_debug("delete_tmp_folder() - Failed to delete temp folder. Error type is: " +
              std::string("code ") + std::to_string(error.value()) + " (" + error.message() +
              ")");
  }
  log_debug("delete_tmp_folder() - End");
}

}  // namespace tarnwick
