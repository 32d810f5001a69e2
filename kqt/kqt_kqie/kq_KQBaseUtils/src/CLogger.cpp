#include "CLogger.h"

#include <ctime>
#include <iomanip>

#include "CPlatformLayer.h"

const std::string strEnableLogFileName = "rukdebuglog";
const std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

CLogger::CLogger() : m_strFileName("debug.log"), m_bIsOpen(false) {}

CLogger::~CLogger() {
  if (m_ofsLog.is_open()) m_ofsLog.close();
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
  m_ofsLog.clear();
  m_ofsLog.open(m_strFileName, std::ios::out | std::ios::trunc);
  if (!m_ofsLog.is_open()) {
    m_ofsLog.setstate(std::ios::failbit);
    return false;
  }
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

  m_ofsLog.seekp(0, std::ios::end);
  m_ofsLog << szTime << ": " << std::setw(25) << getFileName(pszSourceFile) << ":" << std::setw(5)
           << nLine << ": " << strMessage << "\n";
  m_ofsLog.flush();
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
  if (!m_ofsLog.is_open()) return true;
  m_ofsLog.close();
  // close() sets failbit itself when the final flush or close fails.
  return !m_ofsLog.fail() && !m_ofsLog.bad();
}

bool CPlatformLayer::CreateEmptyRUKDebuLogFile() {
  std::ofstream ofsMarker(strEnableLogFileName, std::ios::out);
  const bool bOpened = ofsMarker.is_open();
  if (bOpened) {
    ofsMarker.clear();
    ofsMarker.close();
  }
  return bOpened;
}
