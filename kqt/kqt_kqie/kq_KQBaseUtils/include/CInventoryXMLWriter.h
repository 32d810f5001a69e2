// Writer of the engine's inventory document (RXVInventory) from the device records.
#ifndef KQ_BASEUTILS_CINVENTORYXMLWRITER_H
#define KQ_BASEUTILS_CINVENTORYXMLWRITER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IDeviceXMLWriter.h"

// Writes the inventory document (root RXVInventory) as one line of XML; its
// readers rely on there being nothing between elements. One writer makes one
// document.
class CInventoryXMLWriter : public IDeviceXMLWriter {
 public:
  CInventoryXMLWriter();
  ~CInventoryXMLWriter() override;

  CInventoryXMLWriter(const CInventoryXMLWriter&) = delete;
  CInventoryXMLWriter& operator=(const CInventoryXMLWriter&) = delete;

  bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string fileName) override;

  void addXMLHeader();
  void addInventoryHeader();
  void addInventoryFooter();
  // Hands the document to the open file, or to standard output.
  // False when the document did not reach it whole.
  bool print();

 private:
  std::ostringstream m_ossDocument;
  std::fstream m_ofsOutput;
  std::string m_strFileName;  // the document's file; empty: standard output
};

#endif
