// The inventory plug-in's trace writer: a process-wide singleton that writes
// only after EnableDebug has opened a trace file. Nothing in the package's
// runs enables it, so every trace line is dropped there.
#ifndef KQ_TOLVANE_CDEBUGGER_H
#define KQ_TOLVANE_CDEBUGGER_H

#include <ext/stdio_filebuf.h>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

class cDebugger {
 public:
  static cDebugger* getInstance();
  static void Destroy();

  // Opens the trace file (truncated) and the marker "rukdebuglog" in the
  // working folder, which turns the other native debug logs of the process
  // on. One way: a second call changes nothing. Both are written as root in a
  // folder another user may own: neither is opened through a link or as
  // anything but a regular file, and neither descriptor reaches a command.
  void EnableDebug(std::string path);
  // Appends the text as it is (no time stamp, no line feed) when tracing.
  void Debug(const std::string& text);
  void Debug(const std::stringstream& text);
  std::ostream& Debug() { return m_debugFile; }
  // Writes "%D, %r" local time and a line feed into the trace stream.
  void DebugTime();

  bool isEnabled() const { return m_bEnabled; }

  cDebugger(const cDebugger&) = delete;
  cDebugger& operator=(const cDebugger&) = delete;

 private:
  using FileBuffer = __gnu_cxx::stdio_filebuf<char>;

  cDebugger();
  ~cDebugger();

  // A buffer over a log descriptor of `path` (truncated); null when the file
  // cannot be opened safely.
  static std::unique_ptr<FileBuffer> openLog(const std::string& path);

  bool m_bEnabled = false;
  std::unique_ptr<FileBuffer> m_debugBuffer;
  std::unique_ptr<FileBuffer> m_markerBuffer;
  // Without a buffer a stream is in the failed state and drops what it gets.
  std::ostream m_debugFile{nullptr};
  std::ostream m_markerFile{nullptr};

  static cDebugger* m_mydebug;
};

#endif
