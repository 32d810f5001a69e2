// The host's operating system as the foundation classes name it (Linux, ESX, ESXi), from the
// kernel's system name and the release files.
#pragma once

#include <string>

#include "GTWString.h"

// Operating-system name codes.
enum GTWOSNameCode {
  GTWOSLinux = 0,
  GTWOSESX = 18,
  GTWOSESXi = 19,
};

// The system identification call (uname); replaceable for tests.
class GTWSystemNameSource {
 public:
  virtual ~GTWSystemNameSource();
  // The system name reported by the kernel; false when the call fails.
  virtual bool GetSystemName(std::string& name) const;
};

// Reads the first line of a host release file; replaceable for tests.
class GTWReleaseFileReader {
 public:
  virtual ~GTWReleaseFileReader();
  // False when the file's status cannot be read or it cannot be opened.
  virtual bool ReadFirstLine(const std::string& path, std::string& line) const;
};

class GTWOperatingSystemVersion {
 public:
  GTWOperatingSystemVersion();
  virtual ~GTWOperatingSystemVersion();
  virtual GTWString GetVersion() = 0;
  virtual bool Initialize() = 0;

  int GetOSName() const { return mOSName; }
  int GetOSArch() const { return mOSArch; }
  int GetOSType() const { return mOSType; }
  int GetOSVendorName() const { return mOSVendorName; }

 protected:
  int mOSName;
  int mOSArch;
  int mOSType;
  int mOSVendorName;
  GTWString mText;
};

// Linux and ESX hosts.
class GTWLXOperatingSystemVersion : public GTWOperatingSystemVersion {
 public:
  GTWLXOperatingSystemVersion();
  ~GTWLXOperatingSystemVersion() override;
  GTWString GetVersion() override;
  bool Initialize() override;
  GTWString GetVendorVersion();

  // Replaces the identification sources for every later Initialize; a null
  // pointer restores the host's own. The objects stay owned by the caller.
  static void SetPlatformSources(const GTWSystemNameSource* systemName,
                                 const GTWReleaseFileReader* releaseFile);

 private:
  int mMajor;
  int mMinor;
  int mThird;
  int mFourth;
  GTWString mSuffix;
  GTWString mVendorVersion;
};

class GTWEnvironmentInfo {
 public:
  GTWEnvironmentInfo();
  ~GTWEnvironmentInfo();
  GTWEnvironmentInfo(const GTWEnvironmentInfo&) = delete;
  GTWEnvironmentInfo& operator=(const GTWEnvironmentInfo&) = delete;

  bool Initialize();
  int GetOSName() const;
  int GetOSArch() const;
  int GetOSType() const;
  int GetOSVendorName() const;
  GTWOperatingSystemVersion* GetOSVersion() const;

 private:
  GTWOperatingSystemVersion* mVersion;
};
