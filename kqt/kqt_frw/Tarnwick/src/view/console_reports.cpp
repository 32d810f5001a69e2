#include "tarnwick/view/console_reports.h"

#include <sys/stat.h>

#include <iostream>
#include <vector>

#include "kq_cmd_handler/package_version.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_file_manager/file_manager.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "tarnwick/view/usage_text.h"

namespace tarnwick {

ResultCode handle_list_cmd(bool quiet) {
  ResultCode result = RC_FAILURE;
  {
    FileManagerGuard handle = lock_file_manager();
    ExtractResult error = ExtractResult::Success;
    if (!handle.has_package_file()) {
      log_debug("Failed to get current exe path");
      error = ExtractResult::EexcPathFailed;
    } else {
      log_debug("Path of this executable is: " + handle.package_path());
      std::string reader_error;
      const auto archive = open_payload_archive(handle, reader_error);
      if (!archive) {
        log_debug("Failed to open " + handle.package_path() + " : err " + reader_error);
        error = ExtractResult::FailToOpenArchive;
      } else {
        // Names come from the package: a control character in one must not reach the terminal
        // (or split a log line) as itself.
        std::vector<std::string> names;
        names.reserve(archive->size());
        for (std::size_t i = 0; i < archive->size(); ++i) {
          names.push_back(escape_nonprintable(archive->entry(i).name));
        }
        for (const auto& name : names) {
          if (quiet) {
            log_debug(name);
          } else {
            std::cout << name << "\n";
          }
        }
        std::cout.flush();
        result = RC_SUCCESS;
      }
    }
    if (error != ExtractResult::Success) {
      log_debug(std::string("Failed to list files : ") + extract_result_name(error));
    }
  }
  log_to_targets(get_package_version_text(), kToPackageSupportMarkedDebug);
  return result;
}

namespace {

void print_line(const std::string& text) {
  std::cout << text;
  if (text.empty() || text.back() != '\n') std::cout << "\n";
  std::cout.flush();
}

}  // namespace

ResultCode get_is_extract_path_set(const std::string& folder) {
  if (folder.empty()) {
    const std::string text =
        get_executable_name() + " Error: Please provide a directory name for extraction.";
    print_line(text);
    log_debug(text);
    log_support(text, true);
    return RC_INVALID_OPTION;
  }

  if (path_exists(folder)) {
    const std::string refused = "Folder exists , retry with new folder name";
    if (!is_directory_empty(folder) || is_symbolic_link(folder)) {
      log_debug(refused);
      print_line(refused);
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
  print_line("Successfully extracted to " + folder);
  return RC_SUCCESS;
}

void print_usage(std::ostream& out) {
  out << kUsageText << "\n";
  out.flush();
}

void print_usage() { print_usage(std::cout); }

}  // namespace tarnwick
