// Writers of the engine's result documents (RXVInventory, RXVExecution).
#ifndef KQ_BASEUTILS_IDEVICEXMLWRITER_H
#define KQ_BASEUTILS_IDEVICEXMLWRITER_H

#include <string>
#include <vector>

#include "CDeviceInfo.h"

class IDeviceXMLWriter {
 public:
  virtual ~IDeviceXMLWriter() = default;

  // Writes the document for the records into the named file (created or
  // emptied), or to standard output when the name is empty or the file
  // cannot be opened. The content is complete once the writer is destroyed.
  // Returns false when the named file could not be opened.
  virtual bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string fileName) = 0;
};

#endif
