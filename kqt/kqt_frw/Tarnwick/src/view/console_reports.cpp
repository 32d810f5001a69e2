/*
 * Lists the package's archive entries and prints the usage text. The listing takes the file
 * manager guard, opens the payload archive through it and sends the escaped names to standard
 * output or, when quiet, to the debug log. Listing failures show up in the debug log and the
 * result code, not on the console. The package version is logged whether or not the listing
 * worked.
 */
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
  // Stays RC_FAILURE until the names have been written; an archive without entries still ends in
  // RC_SUCCESS.
  ResultCode result = RC_FAILURE;
  {
    // The enclosing block releases the guard before the version text is fetched and logged.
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
        // One flush for the whole list, as the loop ends its lines with a plain newline.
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

void print_usage(std::ostream& out) {
  out << kUsageText << "\n";
  out.flush();
}

void print_usage() { print_usage(std::cout); }

}  // namespace tarnwick
