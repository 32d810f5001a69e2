/*
 * Finds out the controller's generation and the kind of host system. GetSystemGeneration answers
 * from GenerationType when that holds a known code and otherwise sends a request through the
 * shared IPMIReqBuf. getLinuxOSVer works through the kernel name and then a series of release
 * files, and keeps the first match in osKind, which later calls reuse. The file helpers read fixed
 * 1024-byte pieces, so an odd or huge file cannot make them take up much memory.
 */
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "ControllerGeneration.h"
#include "GraelHostFiles.h"
#include "secureGrael.h"

namespace {

// First line of a file, at most 1023 characters; false when it cannot be opened.
bool firstLine(const char* path, std::string& line) {
  std::ifstream in(path);
  if (!in) {
    return false;
  }
  char buffer[1024] = {};
  // A longer line sets failbit but still leaves its first 1023 characters in the buffer. An empty
  // file gives an empty line and still counts as read.
  in.getline(buffer, sizeof buffer);
  line = buffer;
  return true;
}

bool fileExists(const char* path) { return access(path, F_OK) == 0; }

// Whether any line of the file (read line by line, 1023 characters each) holds the key.
bool anyLineHolds(const char* path, const char* key) {
  std::ifstream in(path);
  char buffer[1024];
  // getline also fails when the buffer fills up before the line ends. The gcount test keeps such a
  // piece in the search, while an unopened file or the end of the input gives 0 and stops the
  // loop.
  while (in.getline(buffer, sizeof buffer) || in.gcount() > 0) {
    if (std::strstr(buffer, key) != nullptr) {
      return true;
    }
    if (in.fail()) {
      // Without clearing failbit the next getline would read nothing and the rest of an overlong
      // line would be missed. A key split across two pieces is not found.
      in.clear(in.rdstate() & ~std::ios::failbit);
      if (in.eof()) {
        break;
      }
    }
  }
  return false;
}

bool holds(const std::string& line, const char* text) {
  return line.find(text) != std::string::npos;
}

}  // namespace

// Decodes response byte 8 of the generation request into the generation code.
int decodeGeneration(unsigned char code) {
  using kq_generation::ControllerGeneration;
  const ControllerGeneration generation = kq_generation::FromGenerationByte(code);
  // The switch only writes the log; the result comes from ToCode whichever case is taken.
  switch (generation) {
    case ControllerGeneration::PreT2:
      ZARN_LOG("It is a pre T2 system");
      break;
    case ControllerGeneration::T7:
      ZARN_LOG("It is a T7 system");
      break;
    case ControllerGeneration::T6:
      ZARN_LOG("It is a T6 system");
      break;
    case ControllerGeneration::T5:
      ZARN_LOG("It is a T5 system");
      break;
    case ControllerGeneration::T4:
      ZARN_LOG("It is a T4 system");
      break;
    case ControllerGeneration::T3:
      ZARN_LOG("T3 or T3 Plus System");
      break;
    default:
      break;  // T2 is not logged
  }
  return kq_generation::ToCode(generation);
}

// Sends the generation request and decodes its answer; 0 when it failed.
int queryGeneration() {
  IPMIReqBuf.RequestBuffer[0] = GRAEL_NETFN;
  IPMIReqBuf.RequestBuffer[1] = 0xBD;
  IPMIReqBuf.nRequestLength = 2;
  IPMIReqBuf.nResponseLength = 9;
  // Copied before the call, so the length check compares with what was asked for even if the
  // record's own field changes meanwhile.
  const uint32_t expected = IPMIReqBuf.nResponseLength;
  // Byte 8 is read only from an answer that came and is as long as asked for.
  if (!ProcessIPMIReuestResponseUsingGTWIPMI(&IPMIReqBuf) ||
      !answerHasExpectedLength(IPMIReqBuf, expected) || IPMIReqBuf.ResponseBuffer[2] != 0) {
    ZARN_LOG("Get System Generation Failed");
    return 0;
  }
  ZARN_LOG("Get System Generation Succesfull");
  return decodeGeneration(IPMIReqBuf.ResponseBuffer[8]);
}

// The result of a query is returned without being written to GenerationType here, and 0 means the
// query failed.
int secureGrael::GetSystemGeneration() {
  ZARN_LOG("Entering GetSystemGeneration");
  if (kq_generation::FromCode(GenerationType) != kq_generation::ControllerGeneration::Unknown) {
    ZARN_LOG("GetSystemGeneration : Returning Cached Value:" + std::to_string(GenerationType));
    return GenerationType;
  }
  return queryGeneration();
}

// The order of the tests decides the result, since one host can carry several of these files.
// False means only that root rights could not be had, and osKind then stays OS_UNKNOWN so a later
// call tries again.
bool secureGrael::getLinuxOSVer() {
  if (osKind != OS_UNKNOWN) {
    ZARN_LOG("getLinuxOSVer OS Version previously set");
    return true;
  }
  if (setuid(0) != 0) {
    ZARN_LOG("getLinuxOSVer:user is not root");
    return false;
  }
  struct utsname names {};
  if (uname(&names) == 0 && strcasecmp(names.sysname, ESXiKernel) == 0) {
    osKind = ESXi;
    ZARN_LOG("getLinuxOSVer: ESXi Found");
    return true;
  }
  std::string line;
  if (fileExists(ESXRel) && firstLine(ESXRel, line)) {
    if (holds(line, "VMware ESX Server 3")) {
      osKind = ESX;
      ZARN_LOG("getLinuxOSVer: ESX 3 Found");
      return true;
    }
    if (holds(line, "VMware ESX 4")) {
      // "VMware ESX 4.1" also contains "VMware ESX 4", so the narrower text is tested inside the
      // wider match.
      osKind = holds(line, "VMware ESX 4.1") ? ESX4_1 : ESX4;
      ZARN_LOG("getLinuxOSVer: ESX 4 Found");
      return true;
    }
    ZARN_LOG("getLinuxOSVer: Unrecognized VMWare Found");
  }
  if (fileExists(RedHatRel) && firstLine(RedHatRel, line)) {
    if (holds(line, "Red Hat")) {
      osKind = REDHAT;
      ZARN_LOG("getLinuxOSVer REDHAT found");
      return true;
    }
    if (holds(line, "XenServer")) {
      osKind = XENSERVER;
      ZARN_LOG("getLinuxOSVer Xenserver found");
      return true;
    }
    // CentOS is considered only when NewZOFRel is absent. If that file exists without the key, the
    // search goes on to the files below.
    if (fileExists(NewZOFRel)) {
      if (anyLineHolds(NewZOFRel, "ZEW_MAJOR_VERSION")) {
        osKind = UKA_NEW;
        ZARN_LOG("getLinuxOSVer: NEW UKA(ZOF) Found");
        return true;
      }
    } else if (holds(line, "Cent")) {
      osKind = CENTOS;
      ZARN_LOG("getLinuxOSVer CentOS found");
      return true;
    }
  }
  if (fileExists(SuseRel)) {
    osKind = SUSE;
    ZARN_LOG("getLinuxOSVer: SLES Found");
    return true;
  }
  if (fileExists(ZEWRel) && anyLineHolds(ZEWRel, "ZEW_MAJOR_VERSION")) {
    osKind = UKA;
    ZARN_LOG("getLinuxOSVer: UKA(ZEW) Found");
    return true;
  }
  if (fileExists(ZOFRel) && anyLineHolds(ZOFRel, "ZOF_MAJOR_VERSION")) {
    osKind = UKA;
    ZARN_LOG("getLinuxOSVer: UKA(ZOF) Found");
    return true;
  }
  // Nothing matched, so the host is handled as REDHAT. A true result therefore means osKind is
  // set.
  osKind = REDHAT;
  return true;
}

// The result of getLinuxOSVer is not needed: after a failure osKind is still OS_UNKNOWN and the
// answer is false.
bool secureGrael::isESXiOS() {
  ZARN_LOG("Enter secureGrael::isESXiOS");
  getLinuxOSVer();
  const bool esxi = osKind == ESXi;
  if (esxi) {
    ZARN_LOG("ESXi OS Found");
  }
  ZARN_LOG("Exit secureGrael::isESXiOS");
  return esxi;
}
