/*
 * Walks the argument words once from left to right and stores what they say in the flags and names
 * that the getters hand out. A mode word also picks the default debug log name, so a debug switch
 * uses the mode that stands before it. A rejected word ends the parse at once and leaves the
 * fields set so far as they are.
 */
#include "CCommandLineParser.h"

#include <cstdio>
#include <cstring>

#include "CLogger.h"
#include "CPlatformLayer.h"

namespace {

const char* const kUsage =
    "\n"
    "Usage: -h\n"
    "\tProvides detailed help information\n"
    "\n"
    "Usage: -i [-o <output filename>] [-debug]\n"
    "\tProvides inventory information of all identified devices.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file.\n"
    "\n"
    "Usage: -u [-s <image folder>] [-f] [-o <output filename>] [-debug [filename]]\n"
    "===========================================================================\n";

}  // namespace

const char* CCommandLineParser::usageText() { return kUsage; }

void CCommandLineParser::printUsage() const {
  std::fputs(kUsage, stdout);
  std::fflush(stdout);
}

bool CCommandLineParser::parseCLI(int argc, char** argv) {
  if (argc < 2 || argv == nullptr) {
    printUsage();
    return false;
  }
  // Follows the latest mode word: "-i -d" logs to debug_inv.log, "-i -u -d" to debug_update.log.
  std::string modeLogName;
  // The position is a field and is not reset here, so one object serves one command line.
  for (; m_nArgIndex < argc; ++m_nArgIndex) {
    const std::string argument = argv[m_nArgIndex] != nullptr ? argv[m_nArgIndex] : "";
    const bool hasNext = m_nArgIndex + 1 < argc && argv[m_nArgIndex + 1] != nullptr;
    if (argument == "-u") {
      m_bUpdate = true;
      modeLogName = "debug_update.log";
    } else if (argument == "-i") {
      m_bInventory = true;
      modeLogName = "debug_inv.log";
    } else if (argument == "-o") {
      if (!hasNext) {
        printUsage();
        return false;
      }
      m_strOutputFileName = argv[++m_nArgIndex];
    } else if (argument == "-f") {
      m_bForce = true;
    } else if (argument == "-v") {
      m_bVerify = true;
    } else if (argument == "-d") {
      CPlatformLayer::CreateEmptyRUKDebuLogFile();
      m_bDebug = true;
      m_strDebugFileName = modeLogName;
      // A next word that begins with '-' is left for the loop as an option: "-d -f" keeps the
      // mode's name, "-d run.log" takes run.log.
      if (hasNext && argv[m_nArgIndex + 1][0] != '-') {
        m_strDebugFileName = argv[++m_nArgIndex];
      }
    } else if (argument == "-h") {
      printUsage();
      return true;
    } else {
      printUsage();
      return false;
    }
  }
  // Runs after the loop, when the mode is known; a name chosen through "-d" is not overridden.
  if (!m_bDebug && CPlatformLayer::IsFileExits(strEnableLogFileName)) {
    m_bDebug = true;
    m_strDebugFileName = modeLogName;
  }
  return true;
}
