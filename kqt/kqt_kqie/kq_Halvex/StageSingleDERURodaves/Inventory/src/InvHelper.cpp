/*
 * Carries one KVL query for the plug-in: DoInventory lets the parser append the records to
 * m_inventory, and GetKVLInv hands that text back, so DoInventory has to run first. GetInvOutput
 * renders the separate stream m_output through the same parser.
 */
#include "CInvHelper.h"
#include "CLogger.h"

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

}  // namespace

bool CInvHelper::DoInventory(char** paths, int& kind, std::string& errorText) {
  logLine(__LINE__, "CInvHelper::DoInventory start");
  bool ok = false;
  try {
    ok = m_parser.GetKVLInvXML(m_inventory, kind, paths, errorText, true);
  } catch (...) {
    logLine(__LINE__, "CInvHelper :: DoInventory - Unknown Exception caught during GetKVLInvXML");
    ok = false;
  }
  // Kind 0 means no storage and counts as success even when the query returned false. The caller
  // must preset kind, because a throw can leave it untouched.
  const bool result = kind == 0 || ok;
  logLine(__LINE__, result ? "CInvHelper :: DoInventory Get KVL Inv Success"
                           : "CInvHelper :: DoInventory Get KVL Inv Failed");
  logLine(__LINE__, "CInvHelper :: DoInventory End");
  return result;
}

std::string CInvHelper::GetKVLInv() {
  logLine(__LINE__, "In CInvHelper::GetKVLInv");
  return m_inventory.str();
}

int CInvHelper::GetInvOutput(std::string& output, int code, std::string& errorText, int& kind) {
  logLine(__LINE__, "CInvHelper::GetInvOutput Start");
  output = m_parser.GetInventoryXmlToString(m_output, code, errorText, kind);
  logLine(__LINE__, "CInvHelper::GetInvOutput End");
  return 1;
}
