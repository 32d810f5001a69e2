// Writer of the engine's execution document (RXVExecution) from the device records.
#ifndef KQ_BASEUTILS_CUPDATEXMLWRITER_H
#define KQ_BASEUTILS_CUPDATEXMLWRITER_H

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IDeviceXMLWriter.h"

// Writes the execution document (root RXVExecution) as one line of XML; its
// readers take the first child of SPStatus as its Message, so nothing may
// stand between elements. One writer makes one document.
class CUpdateXMLWriter : public IDeviceXMLWriter {
 public:
  CUpdateXMLWriter();
  ~CUpdateXMLWriter() override;

  CUpdateXMLWriter(const CUpdateXMLWriter&) = delete;
  CUpdateXMLWriter& operator=(const CUpdateXMLWriter&) = delete;

  bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string fileName) override;

  void addXMLHeader();
  void addUpdateHeader();
  void addUpdateFooter();
  void addRebootRequiredStatus(bool rebootRequired);
  // Hands the document to the open file, or to standard output.
  // False when the document did not reach it whole.
  bool print();

 private:
  std::ostringstream m_ossDocument;
  // The document's file: opened through the safe-open family (no link, no other user's file).
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_output{nullptr, &std::fclose};
};

#endif
