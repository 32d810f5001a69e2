/*
 * Loads the package description and the HVX text, then makes the package folder ready for the
 * update. Release builds read both texts from the payload archive and extract the package; other
 * builds use plain files in the current directory. make_package_state fills a PackageState with
 * the two texts, and pre_install_check then sets its extraction path, changes the working
 * directory and marks it done. The state object carries these results between calls, while a
 * replaceable platform object answers questions about build mode, directory and user.
 */
#include "tarnwick/model/package_state.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "kq_cmd_handler/package_version.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/replaceable.h"
#include "kq_context_evaluator/document_helpers.h"
#include "kq_file_manager/file_manager.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "kq_pkg_extractor/zip_archive.h"
#include "tarnwick/utility/working_folder.h"

namespace tarnwick {
namespace {

class SystemPackageStatePlatform : public PackageStatePlatform {
 public:
  bool release_mode() override { return is_release_build(); }
  std::string current_dir() override { return get_current_dir(); }
  bool change_directory(const std::string& path) override { return ::chdir(path.c_str()) == 0; }
  // The effective id is used, so a run through sudo reports the elevated account.
  std::string effective_user_name() override { return user_name(::geteuid()); }
};

// Allocated once and never deleted, so the holder stays usable while other static objects are
// destroyed at exit. Initialization of the local static is thread-safe.
Replaceable<PackageStatePlatform>& replaceable_platform() {
  static auto* platform = new Replaceable<PackageStatePlatform>(default_package_state_platform);
  return *platform;
}

// Returns shared ownership: an operation that keeps the pointer works with one platform to its
// end, even when another is installed meanwhile.
std::shared_ptr<PackageStatePlatform> platform() { return replaceable_platform().get(); }

// Reads one member of the payload archive whole under the package file's lock. The prefix names
// the calling operation in the log lines; `missing_line` is its text for a missing member.
bool read_payload_member(const std::string& prefix, const std::string& member,
                         const std::string& missing_line, std::string& bytes) {
  // The guard lives until the function returns, so the lookup and the read of the member both
  // happen while it is held.
  FileManagerGuard handle = lock_file_manager();
  if (!handle.has_package_file()) return false;
  log_debug(prefix + "File open success. File Path: " + handle.package_path());
  std::string error;
  auto archive = open_payload_archive(handle, error);
  if (!archive) {
    log_debug(prefix + "ZipArchive error: " + error);
    log_debug(prefix + "Buffered Reader failed to open file");
    return false;
  }
  const auto index = archive->find(member);
  if (!index) {
    log_debug(prefix + missing_line);
    return false;
  }
  if (!read_zip_member(*archive, *index, bytes, error)) {
    log_debug(prefix + "Failed to read " + member + " content");
    // Discards what a failed read may have left, so a false result comes with no partial content.
    bytes.clear();
    return false;
  }
  return true;
}

// "/packagename=\"...\" /supportlog_dir=\"...\" /currentpath=\"...\"" from the logger's values.
std::string invocation_settings() {
  return "/packagename=\"" + get_program_file_name() + "\" /supportlog_dir=\"" +
         get_support_log_dir() + "\" /currentpath=\"" + get_start_directory() + "\"";
}

// Zero from add_execute_permission means success. A failure is only logged, so it does not change
// the result of pre_install_check.
void correct_layout(const std::string& folder) {
  log_debug("pre_install_check() - System type is linux. Correcting the Dir structure");
  correct_dir_structure(folder, "l64");
  if (add_execute_permission(folder) == 0) {
    log_debug("pre_install_check() - Execution permission successfully added.");
  } else {
    log_debug("pre_install_check() - Failed to add the execution permission");
  }
}

void write_identity_lines(const PackageState& state, PackageStatePlatform& os) {
  log_to_targets("Release ID: " + state.package.release_id, kToPackageSupportMarked);
  const std::string version = get_package_version_text();
  log_support(version, true);
  log_package(version);
  log_support("Command Line: " + invocation_settings(), false);
  std::string user = os.effective_user_name();
  // A name that is empty or not valid UTF-8 is replaced, which keeps malformed bytes out of the
  // log lines.
  if (user.empty() || !is_valid_utf8(user)) user = "Unknown";
  log_to_targets("User: " + user, kToPackageSupportMarked);
  log_support("Package Source : " + state.extraction_path, true);
}

}  // namespace

std::shared_ptr<PackageStatePlatform> default_package_state_platform() {
  return std::make_shared<SystemPackageStatePlatform>();
}

void install_package_state_platform(std::shared_ptr<PackageStatePlatform> replacement) {
  replaceable_platform().install(std::move(replacement));
}

// Returns a default-constructed description when the XML cannot be read, so callers get no error
// code. store_package_xml_text is called only after a successful read.
PackageUpdateElements parse_package_xml() {
  const std::string prefix = "parse_package_xml() - ";
  log_debug(prefix + "Begin");
  auto os = platform();
  PackageUpdateElements package;
  std::string text;
  bool have_text = false;
  if (os->release_mode()) {
    log_debug(prefix + "Build mode is release.");
    std::string bytes;
    if (read_payload_member(prefix, "package.xml", "Filed to read package.xml from ziparchive",
                            bytes)) {
      if (bytes.size() < 2) {
        // Too short to hold the byte-order mark: no description can come from it.
        log_debug(prefix + "Filed to read package.xml from ziparchive");
      } else {
        // The archived copy is UTF-16, and its two-byte mark tells the byte order; a shorter
        // member never gets here.
        text = decode_utf16_with_bom(bytes);
        have_text = true;
      }
    }
  } else {
    log_debug(prefix + "Build mode is not release");
    const std::string folder = os->current_dir();
    // Without extraction the current directory doubles as the temp location. In release mode
    // pre_install_check sets it once the extraction folder is known.
    set_temp_dir_path(folder);
    const std::string path = join_path(folder, "package.xml");
    log_debug(prefix + "Package.xml path is: " + path);
    OpenFileResult file = open_file_for_reading(path);
    if (!file.ok()) {
      log_debug(prefix + "Failed to open package.xml");
    } else {
      text = read_text_file(file.file.get());
      have_text = true;
    }
  }
  // A flag rather than text.empty() decides, so a file that was opened but is empty still goes
  // through branding.
  if (have_text) {
    store_package_xml_text(text);
    package = update_brand_details(text, apply_sebrand_details);
    log_debug(prefix + "Successully read package.xml");
  }
  log_debug(prefix + "End");
  return package;
}

// An empty result stands for a missing, unreadable or non-UTF-8 file as well as for an empty one;
// only the debug log tells them apart.
std::string populate_hvxinfo_struct() {
  const std::string prefix = "populate_hvxinfo_struct() - ";
  log_debug(prefix + "Begin");
  auto os = platform();
  std::string bytes;
  bool read = false;
  if (os->release_mode()) {
    log_debug(prefix + "Build mode is release.");
    read = read_payload_member(prefix, "HVXInfo.txt", "Failed to read HVXInfo.txt from ziparchive",
                               bytes);
  } else {
    log_debug(prefix + "Build mode is not release");
    const std::string path = join_path(os->current_dir(), "HVXInfo.txt");
    log_debug(prefix + "HVXInfo.txt path is: " + path);
    OpenFileResult file = open_file_for_reading(path);
    if (!file.ok()) {
      log_debug(prefix + "Failed to open HVXInfo.txt");
    } else {
      read = read_to_end(file.file.get(), bytes) == 0;
      if (!read) log_debug(prefix + "Failed to read HVXInfo.txt content");
    }
  }
  std::string text;
  if (read) {
    if (!is_valid_utf8(bytes)) {
      log_debug(prefix + "Failed to read HVXInfo.txt content");
    } else {
      log_debug(prefix + "Successfully read HVXInfo.txt");
      text = std::move(bytes);
    }
  }
  log_debug(prefix + "End");
  return text;
}

PackageState make_package_state() {
  PackageState state;
  state.package = parse_package_xml();
  state.hvx_info_text = populate_hvxinfo_struct();
  return state;
}

ResultCode pre_install_check(PackageState& state) {
  // A second call on a prepared state does nothing. The flag is set only on the success paths, so
  // after a failure the next call tries everything again.
  if (state.pre_install_done) return RC_SUCCESS;
  const std::string prefix = "pre_install_check() - ";
  log_debug(prefix + "Begin");
  auto os = platform();
  ResultCode result = RC_SUCCESS;
  if (os->release_mode()) {
    log_debug(prefix + "In release mode");
    std::string folder;
    const auto created = compuate_space_and_extract(folder);
    if (created.first != RC_SUCCESS) {
      result = created.first;
    } else {
      state.extraction_path = created.second;
      set_temp_dir_path(state.extraction_path);
      log_debug(prefix + "Temp location is: " + state.extraction_path);
      log_debug(state.extraction_path);
      // Only the value 1 counts as failure here. The done flag then stays false, and the working
      // directory is not changed.
      if (extract(state.extraction_path) == 1) {
        log_debug(prefix + "Extraction failed, reading from current directory");
        result = RC_FAILURE;
      } else {
        (void)os->change_directory(state.extraction_path);
        log_debug(prefix + "RUK extraction success");
        log_to_targets("Extraction Success", kToPackageSupportMarkedDebug);
        state.pre_install_done = true;
        log_support("Invoking " + state.extraction_path + invocation_settings(), false);
        correct_layout(state.extraction_path);
      }
    }
  } else {
    log_debug(prefix + "In debug mode, skipping the space check and RUK extraction");
    state.pre_install_done = true;
    state.extraction_path = os->current_dir();
    log_debug(prefix + "Extraction path is: " + state.extraction_path);
    (void)os->change_directory(state.extraction_path);
    correct_layout(state.extraction_path);
    log_debug(prefix + "validate pm data");
  }
  // Runs after a failed space check or extraction too, so the logs still identify the package and
  // user; the path printed is whatever the state holds by then.
  write_identity_lines(state, *os);
  log_debug(prefix + "End");
  return result;
}

}  // namespace tarnwick
