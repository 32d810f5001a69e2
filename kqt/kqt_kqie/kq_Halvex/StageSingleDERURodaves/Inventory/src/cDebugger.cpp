/*
 * Writes the trace through one object that is created on first use. Until EnableDebug has opened
 * the file, Debug drops its text, so callers can trace without asking. The streams merely borrow
 * the file buffers, and the buffers own the descriptors.
 */
#include "cDebugger.h"

#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "SafeOpen.h"

cDebugger* cDebugger::m_mydebug = nullptr;

cDebugger::cDebugger() = default;

cDebugger::~cDebugger() {
  // The streams are flushed and detached while the buffers still exist, so neither is left
  // pointing at a destroyed one.
  for (std::ostream* stream : {&m_debugFile, &m_markerFile}) {
    if (stream->rdbuf() != nullptr) stream->flush();
    stream->rdbuf(nullptr);
  }
  // The buffers close their descriptors.
}

cDebugger* cDebugger::getInstance() {
  if (m_mydebug == nullptr) m_mydebug = new cDebugger();
  return m_mydebug;
}

void cDebugger::Destroy() {
  // Pointers handed out earlier, such as the one a cXMLParserWriter keeps, are invalid from here
  // on; a later getInstance builds a new object with tracing off.
  delete m_mydebug;
  m_mydebug = nullptr;
}

std::unique_ptr<cDebugger::FileBuffer> cDebugger::openLog(const std::string& path) {
  const int fd = kq_open_log(path, false);
  if (fd < 0) return nullptr;
  auto buffer = std::make_unique<FileBuffer>(fd, std::ios::out);
  // Until the buffer has taken the descriptor, closing it is this function's job.
  if (!buffer->is_open()) {
    ::close(fd);
    return nullptr;
  }
  return buffer;
}

void cDebugger::EnableDebug(std::string path) {
  if (m_bEnabled) return;
  // Set before the files are opened, so a failed open is not tried again by a later call.
  m_bEnabled = true;
  m_debugBuffer = openLog(path);
  m_markerBuffer = openLog("rukdebuglog");
  if (m_debugBuffer) {
    // Attaching a buffer also clears the stream's error state, so a DebugTime call made before
    // this does not block later output.
    m_debugFile.rdbuf(m_debugBuffer.get());
    m_markerFile.rdbuf(m_markerBuffer.get());
    return;
  }
  // No trace file: the marker stays on disk, its descriptor is closed again.
  m_markerBuffer.reset();
}

void cDebugger::Debug(const std::string& text) {
  if (!m_bEnabled || !m_debugBuffer) return;
  m_debugFile.seekp(0, std::ios::end);
  m_debugFile << text;
}

void cDebugger::Debug(const std::stringstream& text) { Debug(text.str()); }

void cDebugger::DebugTime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local{};
  // In the C locale the text takes 8 + 2 + 11 = 21 characters plus the terminator, which fits. If
  // the time cannot be converted, only the line break is written.
  char buffer[30] = {};
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(buffer, sizeof(buffer), "%D, %r", &local);
  m_debugFile << buffer << "\n";
  m_debugFile.flush();
}
