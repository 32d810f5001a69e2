/*
 * Reads the KVL records in stages: the constructor builds the storage client, then GetKVLInvXML
 * checks its set-up, finds the storage kind, opens the session, checks dependencies if asked and
 * runs the query. A stage that fails ends the call. Storage errors go through report, which keeps
 * the client's error byte and looks up its text in the folder of paths[0].
 */
#include "cXMLParserWriter.h"

#include <exception>
#include <new>

#include "StorageErrorTexts.h"
#include "cDebugger.h"
#include "secureGrael.h"

cXMLParserWriter::cXMLParserWriter() : m_pDebug(cDebugger::getInstance()) {
  try {
    // The nothrow form covers only the allocation; what the constructor throws is caught below. In
    // both cases m_pStorage stays null, and later methods test for that.
    m_pStorage.reset(new (std::nothrow) secureGrael());
  } catch (const std::exception& e) {
    m_pDebug->Debug(std::string("Exception description:\n") + e.what());
  }
}

// Defined here and not in the header, because unique_ptr needs the complete secureGrael type to
// delete it and the header only declares the class.
cXMLParserWriter::~cXMLParserWriter() = default;

void cXMLParserWriter::GetApplicationPath(char** paths) {
  m_pDebug->Debug("Device Image :: Get Application Path\n");
  m_strApplicationPath.clear();
  if (paths == nullptr || paths[0] == nullptr) return;
  const std::string program(paths[0]);
  const std::string::size_type separator = program.find_last_of("/\\");
  // For "/opt/tool/run.exe" this keeps "/opt/tool/". Without a separator the path stays empty and
  // the error file is looked up relative to the working directory.
  if (separator != std::string::npos) m_strApplicationPath = program.substr(0, separator + 1);
}

std::string cXMLParserWriter::GetErrorMsg(char** paths, unsigned char code) {
  GetApplicationPath(paths);
  return lookupStorageErrorText(m_strApplicationPath + tool_text::ERROR_FILE_NAME, code);
}

void cXMLParserWriter::report(const std::string& message, char** paths, std::string& errorText,
                              const char* errorLine) {
  // 31 takes the place of the error byte when there is no client to ask.
  m_nLastError = m_pStorage ? m_pStorage->getZARNError() : 31;
  m_pDebug->DebugTime();
  m_pDebug->Debug(message);
  errorText = GetErrorMsg(paths, static_cast<unsigned char>(m_nLastError));
  m_pDebug->Debug(std::string(errorLine) + errorText + "\n");
}

bool cXMLParserWriter::reportStorageError(const char* what, char** paths, std::string& errorText) {
  report(what, paths, errorText, "Inventory :: GetErrorMsg \n");
  return false;
}

bool cXMLParserWriter::GetKVLInvXML(std::stringstream& out, int& kind, char** paths,
                                    std::string& errorText, bool runQueryOnly) {
  // A client that could not even be allocated counts as one whose IPMI
  // set-up failed: no storage kind, internal error.
  if (!m_pStorage || !m_pStorage->initComplete) {
    kind = m_pStorage ? m_pStorage->IsGraelPresent() : 0;
    // Kinds 0 and 4 are both handed on as 0. The method still returns false, but
    // CInvHelper::DoInventory counts kind 0 as success.
    if (kind == 0 || kind == 4) {
      m_pDebug->DebugTime();
      m_pDebug->Debug("Inventory :: No GRAEL Present\n");
      kind = 0;
    }
    return reportStorageError("Inventory :: GRAEL FELKO Install Failed\n", paths, errorText);
  }
  m_pDebug->DebugTime();
  m_pDebug->Debug("Inventory :: Grael FELKO Install success\n");

  const int present = m_pStorage->IsGraelPresent();
  // Only kinds 1 to 3 go on to a session. Anything else, 4 included, returns success with kind 0
  // and leaves out untouched.
  if (present < 1 || present > 3) {
    m_pDebug->Debug("Inventory :: No GRAEL Present\n");
    kind = 0;
    return true;
  }
  m_pDebug->Debug("Inventory :: GRAEL Present\n");
  kind = present;
  m_pDebug->Debug(present == 2   ? "Inventory :: Type of GRAEL Present : GRAEL Lite\n"
                  : present == 3 ? "Inventory :: Type of GRAEL Present : GRAEL Liter\n"
                                 : "Inventory :: Type of GRAEL Present : GRAEL Full\n");

  m_pStorage->secureGraelInit();
  // The same flag is read twice: above it tells whether the host set-up worked, here whether the
  // session was opened.
  if (!m_pStorage->initComplete)
    return reportStorageError("Inventory :: GRAEL Session Failed\n", paths, errorText);
  m_pDebug->Debug("Inventory :: GRAEL Session Success\n");
  m_pDebug->Debug("Inventory :: Get Inventory XML from KVL\n");

  if (!runQueryOnly) {
    std::stringstream answer;
    if (!m_pStorage->doDepCheck(answer, kvl_query_dependency)) {
      // An answer text means the check ran and found something unmet; no text means the check
      // itself failed. Both messages are appended to errorText, and m_nLastError keeps its earlier
      // value because report is not called.
      if (!answer.str().empty()) {
        errorText += "One or More Dependencies Failed";
        m_pDebug->Debug("Dependency :: One or more dependencies failed\n");
      } else {
        m_pDebug->Debug("Dependency :: Dependency Check function failed\n");
        errorText += "Dependency: doDepCheck function failed";
      }
      return false;
    }
  }

  if (m_pStorage->QueryKVL(out, kvl_query_current_records)) {
    m_pDebug->Debug("Inventory :: QueryKVL success \n");
    return true;
  }
  return reportStorageError("Inventory :: QueryKVL failure \n", paths, errorText);
}
