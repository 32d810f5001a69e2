#include "CLogger.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "CPlatformLayer.h"
#include "SafeOpen.h"

const std::string strEnableLogFileName = kDebugMarkerName;
const std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

CLogger::CLogger() : m_strFileName("debug.log"), m_pLog(nullptr), m_bIsOpen(false) {}

CLogger::~CLogger() {
  if (m_pLog != nullptr) std::fclose(m_pLog);
}

CLogger* CLogger::GetInstance() {
  // Never deleted: plug-ins and the engine log until the process ends.
  if (m_ptrInstance == nullptr) m_ptrInstance = new CLogger();
  return m_ptrInstance;
}

bool CLogger::Initialize(const std::string& strFileName) {
  // The first file opened keeps every line of the process.
  if (m_bIsOpen) return true;

  m_strFileName = strFileName;
  m_pLog = kq_fopen_own_log(m_strFileName, false);
  if (m_pLog == nullptr) return false;
  m_bIsOpen = true;
  return false;
}

std::string CLogger::getFileName(const std::string& strPath) {
  const std::string::size_type nPos = strPath.rfind('/');
  if (nPos == std::string::npos) return strPath;
  return strPath.substr(nPos + 1);
}

void CLogger::writeLine(const char* pszSourceFile, uint32_t nLine, const std::string& strMessage) {
  char szTime[80] = {};
  const std::time_t tNow = std::time(nullptr);
  std::tm tmLocal{};
  if (localtime_r(&tNow, &tmLocal) != nullptr)
    std::strftime(szTime, sizeof(szTime), "[%Y-%m-%dT%H:%M:%S] ", &tmLocal);

  // Closed for good after CloseHandle: the line is built but goes nowhere.
  if (m_pLog == nullptr) return;
  std::fseek(m_pLog, 0, SEEK_END);
  std::fprintf(m_pLog, "%s: %25s:%5u: ", szTime, getFileName(pszSourceFile).c_str(),
               static_cast<unsigned>(nLine));
  std::fwrite(strMessage.data(), 1, strMessage.size(), m_pLog);
  std::fputc('\n', m_pLog);
  std::fflush(m_pLog);
}

void CLogger::log(const char* pszSourceFile, uint32_t nLine, const std::string& strMessage) {
  if (!m_bIsOpen) return;
  writeLine(pszSourceFile, nLine, strMessage);
}

void CLogger::log(const char* pszSourceFile, uint32_t nLine, std::ostringstream& ossMessage) {
  if (!m_bIsOpen) return;
  writeLine(pszSourceFile, nLine, ossMessage.str());
  ossMessage.str(std::string());
  ossMessage.clear();
}

bool CLogger::CloseHandle() {
  if (m_pLog == nullptr) return true;
  const bool bFailed = std::ferror(m_pLog) != 0;
  const int nClosed = std::fclose(m_pLog);
  m_pLog = nullptr;
  return !bFailed && nClosed == 0;
}

bool CPlatformLayer::CreateEmptyRUKDebuLogFile() {
  // Created, or emptied, as a regular file of its own: a link planted under the
  // marker's name is never followed.
  const int fd = kq_open_log(strEnableLogFileName, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
