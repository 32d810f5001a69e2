// Writer of the engine's execution document (RXVExecution) from the device records.
#ifndef KQ_BASEUTILS_CUPDATEXMLWRITER_H
#define KQ_BASEUTILS_CUPDATEXMLWRITER_H

#include <fstream>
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
  std::fstream m_ofsOutput;
  std::string m_strFileName;  // the document's file; empty: standard output
};

#endif
