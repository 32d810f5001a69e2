/*
 * Unpacks the package's payload into a folder named by the caller and turns each failed step into
 * a return code. An empty name or a refused folder ends with RC_INVALID_OPTION before anything is
 * created; a failed creation or extraction ends with RC_FAILURE. The directory layout and the
 * execute permissions are adjusted only after a successful extraction, so a failed one leaves the
 * folder as the extractor left it.
 */
#include "tarnwick/controller/extract_option.h"

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "tarnwick/view/flow_console.h"

namespace tarnwick {

ResultCode get_is_extract_path_set(const std::string& folder) {
  if (folder.empty()) {
    const std::string text =
        get_executable_name() + " Error: Please provide a directory name for extraction.";
    console_line(text);
    log_debug(text);
    log_support(text, true);
    return RC_INVALID_OPTION;
  }

  if (path_exists(folder)) {
    const std::string refused = "Folder exists , retry with new folder name";
    // An existing path passes only when it is empty and not itself a symbolic link, so even a link
    // to an empty directory is refused.
    if (!is_directory_empty(folder) || is_symbolic_link(folder)) {
      log_debug(refused);
      console_line(refused);
      return RC_INVALID_OPTION;
    }
    log_debug("Empty folder present");
  }

  if (!ensure_directory(folder, kDirLevelExtract)) {
    log_support("RecursiveCreateDirectory Directory Failed", true);
    log_support("Unable to create/access the extraction path directory", true);
    log_debug("Unable to create/access the extraction path directory");
    log_debug("RecursiveCreateDirectory Directory Failed");
    return RC_FAILURE;
  }

  const ExtractResult extracted = extract_payload(folder);
  if (extracted != ExtractResult::Success) {
    // The cases differ only in the debug line they write; whichever one matches, the caller gets
    // RC_FAILURE.
    switch (extracted) {
      case ExtractResult::EexcPathFailed:
        log_debug("Failed to get the Executable Path");
        break;
      case ExtractResult::FailToOpenFile:
        log_debug("Failed to Open the RUK File");
        break;
      case ExtractResult::FailToOpenArchive:
        log_debug("Failed to Open the Archived File");
        break;
      case ExtractResult::NotADirectory:
        log_debug("Destination is not a Directory");
        break;
      case ExtractResult::FailToExtract:
        log_debug("Failed to Extract the RUK");
        break;
      case ExtractResult::FileNotFOund:
        log_debug("File not found inside the RUK");
        break;
      case ExtractResult::Success:
        break;
    }
    log_debug("RUK extraction Failed");
    log_support("Extraction Failed", true);
    return RC_FAILURE;
  }
  log_debug("RUK extraction Successfull");
  correct_dir_structure(folder, "l64");
  add_execute_permission(folder);
  console_line("Successfully extracted to " + folder);
  return RC_SUCCESS;
}

}  // namespace tarnwick
