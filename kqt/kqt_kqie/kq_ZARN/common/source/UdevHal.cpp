/*
 * Installs and removes two udev rule files and reloads udev so that the change takes effect, with
 * extra handling of the HAL daemon where osKind is SUSE. Installing copies the rules, reloads udev
 * and then branches on osKind; uninstalling deletes the rules and reloads again. On SUSE an
 * install stops the daemon and an uninstall starts it, both only when halWasRunning is non-zero,
 * so that flag must be set beforehand. Shell commands go through zarnRun, where a result of -1 is
 * taken as failure.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "GTWFileUtil.h"
#include "GraelHostFiles.h"
#include "GraelStaging.h"
#include "ZarnPlatform.h"
#include "secureGrael.h"

const char RHatUdevLibDir[] = "/etc/udev/rules.d/";
const char AltUdevLibDir1[] = "/lib/udev/rules.d/";
const char AltUdevLibDir2[] = "/run/udev/rules.d/";
const char RedHatRel[] = "/etc/redhat-release";
const char SuseRel[] = "/etc/SuSE-release";
const char ESXRel[] = "/etc/vmware-release";
const char ZEWRel[] = "/VERSION";
const char ZOFRel[] = "/VER_INFO";
const char NewZOFRel[] = "/zew-version";
const char ESXiKernel[] = "VMkernel";
const char RHatPartDir[] = "/tmp/";
const char StatSecGrlDev[] = "/dev/secgrlupd-";

namespace {

const char kUsbRules[] = "98-secupdusb.rules";
const char kModelRules[] = "00-secupd-vorn.rules";
const char kHalDaemon[] = "/etc/init.d/haldaemon";
const char kHalStatus[] = "/etc/init.d/haldaemon status";
const char kHalStart[] = "/etc/init.d/haldaemon start > /dev/null 2>&1";
const char kHalStop[] = "/etc/init.d/haldaemon stop > /dev/null 2>&1";
const char kUdevadm[] = "/sbin/udevadm";
const char kUdevcontrol[] = "/sbin/udevcontrol";

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// examined for another reason.
bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// No separator is added here, so the folder must end in a slash, as the rule folder constants do.
void removeRules(const char* folder) {
  ZarnPlatform::Files().RemoveFile(std::string(folder) + kUsbRules);
  ZarnPlatform::Files().RemoveFile(std::string(folder) + kModelRules);
}

}  // namespace

// Prefers udevadm and falls back to udevcontrol. With neither present the command stays empty and
// the result is true: having nothing to reload is not a failure.
bool secureGrael::RestartUdevRules() {
  ZARN_LOG("secureGrael::RestartUdevRules()");
  std::string command;
  if (exists(kUdevadm)) {
    command = std::string(kUdevadm) + " control --reload-rules > /dev/null 2>&1";
  } else if (exists(kUdevcontrol)) {
    command = std::string(kUdevcontrol) + " reload_rules > /dev/null 2>&1";
  }
  ZARN_LOG(command);
  if (command.empty()) {
    return true;
  }
  if (zarnRun(command) == -1) {
    ZARN_LOG("failed RestartUdevRules");
    return false;
  }
  ZARN_LOG("RestartUdevRules restarted ");
  return true;
}

// The source must be a bare file name, because it is also appended to the folder to form the path
// for chmod and the sync calls.
bool secureGrael::CopyFile(const std::string& source, const std::string& folder) {
  if (!exists(folder)) {
    ZARN_LOG(folder + " Path does not exists");
    return false;
  }
  // The install code passes names with a trailing space. It has to go before quoting, which would
  // make it part of the file name.
  std::string name = source;
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  const std::string copy = "cp -fH " + GTWFileUtil::QuoteForShell(name) + " " +
                           GTWFileUtil::QuoteForShell(folder) + " > /dev/null 2>&1";
  ZARN_LOG(copy);
  if (zarnRun(copy) == -1) {
    ZARN_LOG("CopyFile fdi file failed");
    return false;
  }
  const std::string mode =
      "chmod 755 " + GTWFileUtil::QuoteForShell(folder + "/" + name) + " > /dev/null 2>&1";
  ZARN_LOG(mode);
  // The status is held back until after the sync, so the copied file is flushed even when chmod
  // failed.
  const int status = zarnRun(mode);
  // Only the rule just placed needs to reach the disk; a machine-wide sync
  // would wait for every other program's writes as well.
  grael_files::syncFile(folder + "/" + name);
  grael_files::syncFolder(folder);
  if (status == -1) {
    ZARN_LOG("Change file permission to 755");
    return false;
  }
  return true;
}

bool secureGrael::udevhalInstall() {
  CopyFile(std::string(kUsbRules) + " ", RHatUdevLibDir);
  CopyFile(std::string(kModelRules) + " ", RHatUdevLibDir);
  RestartUdevRules();
  if (osKind == REDHAT) {
    if (RestartUdevRules()) {
      ZARN_LOG("Udev rule successfully Installed");
      return true;
    }
    ZARN_LOG("Udev rule is not Installed");
    return false;
  }
  if (osKind == SUSE) {
    if (halWasRunning == 0) {
      ZARN_LOG("Udev rule is not Installed");
      return false;
    }
    if (zarnRun(kHalStop) == -1) {
      ZARN_LOG("failed to stop the haldaemon");
      ZARN_LOG("Udev rule is not Installed");
      return false;
    }
    ZARN_LOG("stopped haldaemon");
    ZARN_LOG("Udev rule successfully Installed");
    return true;
  }
  // CopyFile refuses a folder that does not exist, so a missing one is passed over and the other
  // is still tried.
  for (const char* folder : {AltUdevLibDir1, AltUdevLibDir2}) {
    CopyFile(std::string(kUsbRules) + " ", folder);
    CopyFile(std::string(kModelRules) + " ", folder);
  }
  RestartUdevRules();
  ZARN_LOG("Udev rule is not Installed");
  return false;
}

bool secureGrael::udevhalUninstall() {
  removeRules(RHatUdevLibDir);
  RestartUdevRules();
  if (osKind != SUSE) {
    removeRules(AltUdevLibDir1);
    removeRules(AltUdevLibDir2);
    RestartUdevRules();
  } else if (halWasRunning != 0) {
    ZARN_LOG(zarnRun(kHalStart) == -1 ? "failed to start the haldaemon" : "started haldaemon");
  }
  ZARN_LOG("Udev  successfully Uninstalled");
  return true;
}

bool halStatusSaysRunning(const std::string& status) {
  // "is not running" says the opposite of what it contains.
  return status.find("running") != std::string::npos &&
         status.find("not running") == std::string::npos;
}

bool secureGrael::IsHalDaemonRunning() {
  ZARN_LOG("Inside secureGrael::IsHalDaemonRunning");
  // A missing or non-executable init script ends the check before a shell command is started.
  if (access(kHalDaemon, X_OK) != 0) {
    return false;
  }
  std::string status;
  if (!zarnRead(kHalStatus, 1024, status) || !halStatusSaysRunning(status)) {
    return false;
  }
  ZARN_LOG("haldaemon is running");
  return true;
}

bool secureGrael::StartHalDaemon() {
  if (zarnRun(kHalStart) == -1) {
    ZARN_LOG("failed to start the haldaemon");
    return false;
  }
  ZARN_LOG("started haldaemon");
  return true;
}

bool secureGrael::StopHalDaemon() {
  if (zarnRun(kHalStop) == -1) {
    ZARN_LOG("failed to stop the haldaemon");
    return false;
  }
  ZARN_LOG("stopped haldaemon");
  return true;
}
