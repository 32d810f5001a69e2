// One KVL inventory query: owns the reader (and through it the storage
// client and its session) for the length of one inventory call.
#ifndef KQ_TOLVANE_CINVHELPER_H
#define KQ_TOLVANE_CINVHELPER_H

#include <sstream>
#include <string>

#include "cXMLParserWriter.h"

class CInvHelper {
 public:
  CInvHelper() = default;
  ~CInvHelper() = default;

  CInvHelper(const CInvHelper&) = delete;
  CInvHelper& operator=(const CInvHelper&) = delete;

  // Runs the KVL query into the inventory stream. True on success and when
  // the controller has no storage (kind 0).
  bool DoInventory(char** paths, int& kind, std::string& errorText);
  // The inventory text gathered so far (empty when the query failed).
  std::string GetKVLInv();
  // The stand-alone tool's inventory document (its status element from
  // `code`, `errorText` and `kind`) over the devices gathered in the
  // helper's second stream, moved into `output`. Returns 1.
  int GetInvOutput(std::string& output, int code, std::string& errorText, int& kind);
  // The storage client's error byte behind the last error text.
  int storageError() const { return m_parser.lastError(); }

 private:
  cXMLParserWriter m_parser;
  std::stringstream m_inventory;
  std::stringstream m_output;  // devices of the tool's inventory document
};

#endif
