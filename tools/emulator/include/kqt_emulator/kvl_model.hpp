// The controller's KVL record write: a "kvl_update_records" command document
// handed over through the drop box names a record file (input.xml) whose
// Device elements become the KVL's records of those components.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kqt_emu {

struct InstalledComponent;

// Takes in the records of `document` (the command document's text) from the
// drop box's `snapshot`: each Device with a componentID replaces or joins the
// installed components at its Application's version (event "kvl record ID
// VERSION"), and the record file is appended as one line to `records_file`.
// False (event "kvl records refused ...") when the record file is missing or
// holds no such Device; nothing is taken in then.
bool write_kvl_records(std::vector<InstalledComponent>& installed,
                       const std::filesystem::path& snapshot, const std::string& document,
                       const std::filesystem::path& records_file, std::vector<std::string>& events);

}  // namespace kqt_emu
