// The inventory plug-in's trace writer: a process-wide singleton that writes
// only after EnableDebug has opened a trace file. Nothing in the package's
// runs enables it, so every trace line is dropped there.
#ifndef KQ_TOLVANE_CDEBUGGER_H
#define KQ_TOLVANE_CDEBUGGER_H

#include <fstream>
#include <sstream>
#include <string>

class cDebugger {
 public:
  static cDebugger* getInstance();
  static void Destroy();

  // Opens the trace file (truncated) and the marker "rukdebuglog" in the
  // working folder, which turns the other native debug logs of the process
  // on. One way: a second call changes nothing.
  void EnableDebug(std::string path);
  // Appends the text as it is (no time stamp, no line feed) when tracing.
  void Debug(const std::string& text);
  void Debug(const std::stringstream& text);
  std::fstream& Debug() { return m_debugFile; }
  // Writes "%D, %r" local time and a line feed into the trace stream.
  void DebugTime();

  bool isEnabled() const { return m_bEnabled; }

  cDebugger(const cDebugger&) = delete;
  cDebugger& operator=(const cDebugger&) = delete;

 private:
  cDebugger();
  ~cDebugger();

  bool m_bEnabled = false;
  std::fstream m_debugFile;
  std::fstream m_markerFile;

  static cDebugger* m_mydebug;
};

#endif
