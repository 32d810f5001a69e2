// The permission collector of controllers before T7, whole (CollectPmUpdatePermissions): the
// controller's answers to its brand status, name, lockdown, data request, status polls and
// session end through its own IPMI seam (SetPmIpmiChannel), and the control file
// `ruk/RUKCtrl.xml` that the copy from the controller's virtual disk brings, read into the
// permission flags.
//
// The input: two bytes (little-endian) give the length of the answers, which follow as
// fuzz_answers.h reads them; the rest is the control file. The disk is always found and every
// host command succeeds without running; the copy command lays the control file where the copy
// would. Every folder, rule file and mount folder is made below the scratch folder, and the flags
// (process-wide, never reset by the product) start allowed for every input.
//
// Beyond "no crash": only the control file takes a permission away, so a flag the result lacks
// needs its "NO" element in the file (letter case aside), unless the host failed and nothing is
// allowed; once the copy ran, a flag the file never denies is kept, and one it only denies is
// taken away when the reader sees the whole file (see readWhole).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "PmDataCollector.h"
#include "fuzz_answers.h"
#include "fuzz_brand_channel.h"
#include "fuzz_scratch.h"

namespace {

class FoundDisk : public IUsbDiskLocator {
 public:
  bool FindByLabel(const std::string&, bool, const std::set<std::string>&,
                   std::string& path) override {
    path = "/dev/sdz";
    return true;
  }
  // No disk before the data request: the one found is always new.
  std::set<std::string> PresentDisks() override { return {}; }
};

std::string g_controlFile;
bool g_copied = false;

// "cp -r '<disk>/ruk' '<target>'": the control file lands in <target>/ruk.
void layCopy(const std::string& command) {
  if (command.rfind("cp -r '", 0) != 0) return;
  const std::size_t end = command.rfind('\'');
  const std::size_t start = end == std::string::npos ? end : command.rfind('\'', end - 1);
  if (start == std::string::npos || start >= end) return;
  const std::string target = command.substr(start + 1, end - start - 1);
  g_copied = true;
  const std::string ruk = target + "/ruk";
  if (::mkdir(ruk.c_str(), 0700) != 0 && errno != EEXIST) return;
  tarnwick::UniqueFd fd(
      ::open((ruk + "/RUKCtrl.xml").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.valid()) tarnwick::write_fully(fd.get(), g_controlFile);
}

void install() {
  static kqt_fuzz::BrandChannel channel;
  static FoundDisk disk;
  static const bool installed = [] {
    const std::string scratch = kqt_fuzz::ScratchFolder::instance().path();
    for (const char* folder : {"/rules", "/mnt", "/root"})
      ::mkdir((scratch + folder).c_str(), 0700);
    kqt_fuzz::InstallQuietHost();
    kqt_fuzz::Commands().seen = layCopy;
    SetPmIpmiChannel(&channel);
    SetUsbDiskLocator(&disk);
    SetPmScratchParent(scratch);
    USBDevicePaths& paths = USBDevicePaths::Current();
    paths.ruleFolders = {scratch + "/rules/"};
    paths.mountParent = scratch + "/mnt";
    paths.root = scratch + "/root";
    return true;
  }();
  (void)installed;
}

// The flags back to allowed, through the control file reader itself.
void allowEverything() {
  const std::string folder = kqt_fuzz::ScratchFolder::instance().path() + "/allowed";
  ::mkdir(folder.c_str(), 0700);
  ::mkdir((folder + "/ruk").c_str(), 0700);
  static const std::string allowed =
      "<ALLOW_UPDATES>YES</ALLOW_UPDATES> <ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE> "
      "<ALLOW_MIRELO_UPDATE>YES</ALLOW_MIRELO_UPDATE> <ALLOW_TW_UPDATE>YES</ALLOW_TW_UPDATE>";
  kqt_fuzz::ScratchFolder::instance().write("allowed/ruk/RUKCtrl.xml",
                                            reinterpret_cast<const std::uint8_t*>(allowed.data()),
                                            allowed.size());
  ParseUpdateControlFile(folder);
}

const char* const kElements[] = {
    "<ALLOW_UPDATES>YES</ALLOW_UPDATES>",
    "<ALLOW_UPDATES>NO</ALLOW_UPDATES>",
    "<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>",
    "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>",
    "<ALLOW_MIRELO_UPDATE>YES</ALLOW_MIRELO_UPDATE>",
    "<ALLOW_MIRELO_UPDATE>NO</ALLOW_MIRELO_UPDATE>",
    "<ALLOW_TW_UPDATE>YES</ALLOW_TW_UPDATE>",
    "<ALLOW_TW_UPDATE>NO</ALLOW_TW_UPDATE>",
};

// Whether the reader sees every element of the (upper-cased) control file: at most 100 words,
// none of 1023 characters or more, no NUL byte (a word's text ends at it), and no word with two
// elements (a word sets one flag only).
bool readWhole(const std::string& upper) {
  if (upper.find('\0') != std::string::npos) return false;
  std::size_t words = 0;
  std::size_t at = 0;
  while (true) {
    while (at < upper.size() && std::isspace(static_cast<unsigned char>(upper[at])) != 0) ++at;
    if (at == upper.size()) return true;
    std::size_t end = at;
    while (end < upper.size() && std::isspace(static_cast<unsigned char>(upper[end])) == 0) ++end;
    const std::string word = upper.substr(at, end - at);
    int elements = 0;
    for (const char* element : kElements) elements += word.find(element) != std::string::npos;
    if (++words > 100 || word.size() >= 1023 || elements > 1) return false;
    at = end;
  }
}

// The flags the result must keep and may lose, as the control file says.
void checkResult(std::uint32_t mask) {
  std::string upper = g_controlFile;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static const std::uint32_t bits[] = {KQ_ALLOW_UPDATES, KQ_ALLOW_BIOS_UPDATE,
                                       KQ_ALLOW_MIRELO_UPDATE, KQ_ALLOW_TW_UPDATE};
  const bool whole = g_copied && readWhole(upper);
  for (int i = 0; i < 4; ++i) {
    const bool allowed = upper.find(kElements[2 * i]) != std::string::npos;
    const bool denied = upper.find(kElements[2 * i + 1]) != std::string::npos;
    const bool kept = (mask & bits[i]) != 0;
    if (mask != 0 && !kept && !denied) std::abort();  // lost without a "NO"
    if (!g_copied || (denied && allowed)) continue;   // the later of the two wins
    if (kept != !denied && (whole || !kept)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  install();
  allowEverything();
  std::size_t answers = static_cast<std::size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (answers > size) answers = size;
  kqt_fuzz::Answers().Reset(data, answers);
  g_controlFile.assign(reinterpret_cast<const char*>(data + answers), size - answers);
  g_copied = false;
  checkResult(CollectPmUpdatePermissions());
  return 0;
}
