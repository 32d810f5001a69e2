// Pieces shared by the two result-document writers.
#ifndef KQ_BASEUTILS_DEVICEXMLTEXT_H
#define KQ_BASEUTILS_DEVICEXMLTEXT_H

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "CStringUtils.h"
#include "DocumentReserve.h"

namespace devicexml {

inline const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

inline std::string enumAttribute(const CDeviceInfo& device) {
  const std::string enumId = device.getEnumId();
  return enumId.empty() ? std::string() : "enum = \"" + CStringUtils::xmlEscape(enumId) + "\" ";
}

inline std::string message(const CDeviceInfo& device) {
  return "<Message id=\"" + std::to_string(device.getMessageID()) + "\" >" +
         CStringUtils::xmlEscape(device.getErrorMsg());
}

// Failure entry written directly under the root element.
inline std::string failure(const CDeviceInfo& device) {
  return "<SPStatus result = \"false\" >" + message(device) + "</Message></SPStatus>";
}

// What the two writers differ in when they open their file and hand the
// document on: the source unit their lines are logged under and their names.
struct WriterIdentity {
  const char* sourceFile;    // the writer's own source file (its __FILE__)
  const char* className;     // "CInventoryXMLWriter" or "CUpdateXMLWriter"
  const char* documentKind;  // "Inventory" or "Update"
};

// Opens the named output file; an empty name opens nothing. An existing
// file is written over from its start, not emptied first: its blocks, held by
// kq_reserve_document, stay its own, and printDocument cuts it to the
// document's length. Returns false when opening raised an exception, which is logged;
// `fileUsable` is false when a named file could not be opened, so that the
// caller learns the document did not reach it.
inline bool openOutput(std::fstream& output, const std::string& fileName,
                       const WriterIdentity& writer, bool& fileUsable) {
  CLogger* logger = CLogger::GetInstance();
  const std::string name = writer.className;
  fileUsable = true;
  if (fileName.empty()) {
    return true;
  }
  try {
    output.open(fileName, std::ios::in | std::ios::out);
    if (!output.is_open()) output.open(fileName, std::ios::out | std::ios::trunc);
  } catch (const std::exception& e) {
    logger->log(writer.sourceFile, __LINE__, name + "::GetXML() Exception: " + e.what());
    return false;
  }
  fileUsable = output.is_open();
  logger->log(writer.sourceFile, __LINE__, name + "::GetXML() udpate xml file opened");
  return true;
}

// Hands the finished document to the open file and closes it, or to standard
// output when no file is open, then empties the buffer. False when the
// document did not reach its destination whole (a full file system, a
// failing device): the bytes are only known written once the file is closed.
inline bool printDocument(std::ostringstream& document, std::fstream& output,
                          const std::string& fileName, const WriterIdentity& writer) {
  CLogger* logger = CLogger::GetInstance();
  const std::string name = writer.className;
  logger->log(writer.sourceFile, __LINE__, name + "::print() Entering");
  bool written = false;
  try {
    const std::string text = document.str();
    if (output.is_open()) {
      output << text;
      // The document is whole: the file is closed at once, so that no command the
      // process runs later inherits its descriptor.
      output.close();
      written = !output.fail() && kq_cut_document(fileName, text.size());
      logger->log(writer.sourceFile, __LINE__,
                  name + "::print() copying the contents to " + writer.documentKind + " XML file");
    } else {
      std::cout << text;
      std::cout.flush();
      written = !std::cout.fail();
    }
    document.str(std::string());
  } catch (const std::exception& e) {
    logger->log(writer.sourceFile, __LINE__, name + "::print() Exception: " + e.what());
    return false;
  }
  if (!written) logger->log(writer.sourceFile, __LINE__, name + "::print() the write failed");
  logger->log(writer.sourceFile, __LINE__, name + "::print() Exiting");
  return written;
}

}  // namespace devicexml

#endif
