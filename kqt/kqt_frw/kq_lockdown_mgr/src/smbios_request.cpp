/*
 * Asks the bridge to write the SMBIOS inventory unless the file already exists in the working
 * folder.
 */
#include "kq_lockdown_mgr/smbios_request.h"

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {

bool ensure_smbios_inventory_xml(NativeBridge& bridge) {
  // Empty while no working folder is set; the bare file name is then looked up in the current
  // directory.
  const std::string folder = get_temp_dir_path();
  log_debug("tempdir path " + folder);
  const std::string path =
      folder.empty() ? kSmbiosInventoryFile : join_path(folder, kSmbiosInventoryFile);
  if (path_exists(path)) {
    log_debug("smbios file exist");
    return true;
  }
  bridge.write_smbios_inventory();
  return true;
}

bool ensure_smbios_inventory_xml() { return ensure_smbios_inventory_xml(native_bridge()); }

}  // namespace tarnwick
