// Command line of the engine program.
#ifndef HALVEX_CCOMMANDLINEPARSER_H
#define HALVEX_CCOMMANDLINEPARSER_H

#include <cstdint>
#include <string>

class CCommandLineParser {
 public:
  CCommandLineParser() = default;
  virtual ~CCommandLineParser() = default;

  // Reads the arguments after the program name. False (after printing the
  // usage text) for no argument, an unknown word or "-o" without a value;
  // "-h" prints the usage text and ends the parse with success.
  bool parseCLI(int argc, char** argv);

  std::string getDebugFilename() const { return m_strDebugFileName; }
  std::string getOutputFileName() const { return m_strOutputFileName; }
  bool isForceMode() const { return m_bForce; }
  bool isDebug() const { return m_bDebug; }
  bool isInventory() const { return m_bInventory; }
  bool isUpdate() const { return m_bUpdate; }
  bool isVerify() const { return m_bVerify; }

  void printUsage() const;
  static const char* usageText();

 private:
  std::string m_strDebugFileName = "debug.log";
  std::string m_strOutputFileName;
  bool m_bForce = false;
  bool m_bDebug = false;
  bool m_bInventory = false;
  bool m_bUpdate = false;
  bool m_bVerify = false;
  int32_t m_nArgIndex = 1;
};

#endif
