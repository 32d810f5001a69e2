#include "cDebugger.h"

#include <ctime>

#include <sys/time.h>

cDebugger* cDebugger::m_mydebug = nullptr;

cDebugger::cDebugger() {
  // Closed and failed: insertions are dropped until a file is opened.
  m_debugFile.setstate(std::ios::failbit);
  m_markerFile.setstate(std::ios::failbit);
}

cDebugger::~cDebugger() {
  for (std::fstream* stream : {&m_debugFile, &m_markerFile}) {
    if (!stream->is_open()) continue;
    stream->flush();
    stream->close();
  }
}

cDebugger* cDebugger::getInstance() {
  if (m_mydebug == nullptr) m_mydebug = new cDebugger();
  return m_mydebug;
}

void cDebugger::Destroy() {
  delete m_mydebug;
  m_mydebug = nullptr;
}

void cDebugger::EnableDebug(std::string path) {
  if (m_bEnabled) return;
  m_bEnabled = true;
  m_debugFile.open(path, std::ios::out | std::ios::trunc);
  m_markerFile.open("rukdebuglog", std::ios::out | std::ios::trunc);
  if (m_debugFile.is_open()) {
    m_debugFile.clear();
    return;
  }
  if (m_markerFile.is_open()) {
    m_markerFile.clear();
    m_markerFile.close();
  }
}

void cDebugger::Debug(const std::string& text) {
  if (!m_bEnabled || !m_debugFile.is_open()) return;
  m_debugFile.seekp(0, std::ios::end);
  m_debugFile << text;
}

void cDebugger::Debug(const std::stringstream& text) { Debug(text.str()); }

void cDebugger::DebugTime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local{};
  char buffer[30] = {};
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(buffer, sizeof(buffer), "%D, %r", &local);
  m_debugFile << buffer << "\n";
  m_debugFile.flush();
}
