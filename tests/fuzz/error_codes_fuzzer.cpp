// ErrorCodes.xml as the inventory plug-in reads it for the text of a storage error byte
// (lookupStorageErrorText): the first byte is the error byte asked for, the rest is the file.
//
// Beyond "no crash": whether the file can be used does not depend on the byte asked for (a
// missing, empty or foreign file gives the same fixed text for every byte), and a text found is
// found again for the same byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StorageErrorTexts.h"
#include "ToolConstants.h"
#include "fuzz_scratch.h"

namespace {

bool unusableFile(const std::string& text) {
  return text == tool_text::MISSING_ERR_FILE || text == tool_text::NULL_ERR_FILE ||
         text == tool_text::ROOT_ERR_FAIL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string path =
      kqt_fuzz::ScratchFolder::instance().write("ErrorCodes.xml", data + 1, size - 1);
  const int code = data[0];
  const std::string text = lookupStorageErrorText(path, code);
  const std::string other = lookupStorageErrorText(path, code ^ 0x80);
  if (unusableFile(text) != unusableFile(other) || (unusableFile(text) && text != other))
    std::abort();
  if (lookupStorageErrorText(path, code) != text) std::abort();
  return 0;
}
