// Writer of the engine's inventory document (RXVInventory) from the device records.
#ifndef KQ_BASEUTILS_CINVENTORYXMLWRITER_H
#define KQ_BASEUTILS_CINVENTORYXMLWRITER_H

#include <cstdio>
#include <memory>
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
  // The document's file: opened through the safe-open family (no link, no other user's file).
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_output{nullptr, &std::fclose};
};

#endif
