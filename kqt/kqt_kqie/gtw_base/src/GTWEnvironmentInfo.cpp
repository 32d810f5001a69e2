/*
 * Finds out which operating system the process runs on and keeps the answer in a version object
 * that GTWEnvironmentInfo owns. Its Initialize creates that object once and runs the detection,
 * which looks first at a release file and then at the kernel name. Both inputs come through source
 * objects reached by two pointers shared across the process. Substitutes must therefore be set
 * through SetPlatformSources before Initialize runs, and must live as long as they stay set.
 */
#include "GTWEnvironmentInfo.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>

namespace {

// A plain constant: the plug-ins bind to the engine's copy of this class and
// must find nothing of it to construct before main.
constexpr char kESXReleaseFile[] = "/etc/vmware-release";

// Neither pointer owns its object; null selects the built-in host source.
const GTWSystemNameSource* gSystemNameSource = nullptr;
const GTWReleaseFileReader* gReleaseFileReader = nullptr;

// The default is a function-local static, built on the first call, so it needs no construction
// before main.
const GTWSystemNameSource& SystemNameSource() {
  static const GTWSystemNameSource hostSource;
  return gSystemNameSource ? *gSystemNameSource : hostSource;
}

const GTWReleaseFileReader& ReleaseFileReader() {
  static const GTWReleaseFileReader hostReader;
  return gReleaseFileReader ? *gReleaseFileReader : hostReader;
}

}  // namespace

GTWSystemNameSource::~GTWSystemNameSource() = default;

bool GTWSystemNameSource::GetSystemName(std::string& name) const {
  struct utsname info {};
  if (uname(&info) != 0) return false;
  name = info.sysname;
  return true;
}

GTWReleaseFileReader::~GTWReleaseFileReader() = default;

// An existing but empty file gives true with an empty line. When the file is missing or cannot be
// opened, the caller's text stays untouched.
bool GTWReleaseFileReader::ReadFirstLine(const std::string& path, std::string& line) const {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream in(path);
  if (!in) return false;
  line.clear();
  std::getline(in, line);
  return true;
}

GTWOperatingSystemVersion::GTWOperatingSystemVersion()
    : mOSName(GTWOSLinux), mOSArch(0), mOSType(0), mOSVendorName(0) {}

GTWOperatingSystemVersion::~GTWOperatingSystemVersion() = default;

GTWLXOperatingSystemVersion::GTWLXOperatingSystemVersion()
    : mMajor(0), mMinor(0), mThird(0), mFourth(0) {}

GTWLXOperatingSystemVersion::~GTWLXOperatingSystemVersion() = default;

void GTWLXOperatingSystemVersion::SetPlatformSources(const GTWSystemNameSource* systemName,
                                                     const GTWReleaseFileReader* releaseFile) {
  gSystemNameSource = systemName;
  gReleaseFileReader = releaseFile;
}

// The constructor's Linux value stands unless one of the two checks replaces it. A failed read is
// not an error, so the result is true either way.
bool GTWLXOperatingSystemVersion::Initialize() {
  std::string line;
  if (ReleaseFileReader().ReadFirstLine(kESXReleaseFile, line) &&
      line.find("VMware ESX") != std::string::npos) {
    mOSName = GTWOSESX;
  }
  // Checked second so that an ESXi kernel wins over a leftover release file.
  std::string systemName;
  // The comparison ignores case and needs the whole name to match.
  if (SystemNameSource().GetSystemName(systemName) &&
      strcasecmp(systemName.c_str(), "VMkernel") == 0) {
    mOSName = GTWOSESXi;
  }
  return true;
}

// The hyphen is written even when the suffix is empty.
GTWString GTWLXOperatingSystemVersion::GetVersion() {
  GTWString out;
  out.AppendNumber(mMajor);
  out += ".";
  out.AppendNumber(mMinor);
  out += ".";
  out.AppendNumber(mThird);
  out += ".";
  out.AppendNumber(mFourth);
  out += "-";
  out.append(mSuffix);
  return out;
}

GTWString GTWLXOperatingSystemVersion::GetVendorVersion() {
  mVendorVersion = GTWString("6.5", GTWString::GTWEncodingUTF8);
  return mVendorVersion;
}

GTWEnvironmentInfo::GTWEnvironmentInfo() : mVersion(nullptr) {}

GTWEnvironmentInfo::~GTWEnvironmentInfo() { delete mVersion; }

// Later calls keep the first object and do not detect again, so sources changed afterwards have no
// effect here.
bool GTWEnvironmentInfo::Initialize() {
  if (mVersion != nullptr) return true;
  mVersion = new GTWLXOperatingSystemVersion();
  mVersion->Initialize();
  return true;
}

// Before Initialize there is no version object, and these getters answer 0.
int GTWEnvironmentInfo::GetOSName() const { return mVersion ? mVersion->GetOSName() : 0; }
int GTWEnvironmentInfo::GetOSArch() const { return mVersion ? mVersion->GetOSArch() : 0; }
int GTWEnvironmentInfo::GetOSType() const { return mVersion ? mVersion->GetOSType() : 0; }
int GTWEnvironmentInfo::GetOSVendorName() const {
  return mVersion ? mVersion->GetOSVendorName() : 0;
}
// The object stays owned by this class: callers must not delete it, and it is null before
// Initialize.
GTWOperatingSystemVersion* GTWEnvironmentInfo::GetOSVersion() const { return mVersion; }
