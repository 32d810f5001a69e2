// Pieces shared by the two result-document writers.
#ifndef KQ_BASEUTILS_DEVICEXMLTEXT_H
#define KQ_BASEUTILS_DEVICEXMLTEXT_H

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "CStringUtils.h"
#include "SafeOpen.h"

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
// A writer's open document file; closed when dropped.
using OutputFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct WriterIdentity {
  const char* sourceFile;    // the writer's own source file (its __FILE__)
  const char* className;     // "CInventoryXMLWriter" or "CUpdateXMLWriter"
  const char* documentKind;  // "Inventory" or "Update"
};

// Opens the named output file (created with mode 0644); an empty name opens nothing.
// An existing file is written over from its start, not emptied first: its blocks,
// held by kq_reserve_document, stay its own, and printDocument cuts it to the
// document's length. The engine writes as root in its working folder: a link, a
// device or a file with a second name planted under the document's name is
// refused, never written through. Returns false when opening raised an exception, which is logged;
// `fileUsable` is false when a named file could not be opened, so that the
// caller learns the document did not reach it.
inline bool openOutput(OutputFile& output, const std::string& fileName,
                       const WriterIdentity& writer, bool& fileUsable) {
  CLogger* logger = CLogger::GetInstance();
  const std::string name = writer.className;
  fileUsable = true;
  if (fileName.empty()) {
    return true;
  }
  try {
    output.reset(kq_fopen_over(fileName));
  } catch (const std::exception& e) {
    logger->log(writer.sourceFile, __LINE__, name + "::GetXML() Exception: " + e.what());
    return false;
  }
  fileUsable = output != nullptr;
  if (!fileUsable) {
    logger->log(writer.sourceFile, __LINE__,
                name + "::GetXML() the xml file is refused (errno " + std::to_string(errno) + ")");
    return true;
  }
  logger->log(writer.sourceFile, __LINE__, name + "::GetXML() udpate xml file opened");
  return true;
}

// Hands the finished document to the open file and closes it, or to standard
// output when no file is open, then empties the buffer. False when the
// document did not reach its destination whole (a full file system, a
// failing device): the bytes are only known written once the file is closed.
inline bool printDocument(std::ostringstream& document, OutputFile& output,
                          const WriterIdentity& writer) {
  CLogger* logger = CLogger::GetInstance();
  const std::string name = writer.className;
  logger->log(writer.sourceFile, __LINE__, name + "::print() Entering");
  bool written = false;
  try {
    const std::string text = document.str();
    if (output != nullptr) {
      const bool put = std::fwrite(text.data(), 1, text.size(), output.get()) == text.size() &&
                       std::fflush(output.get()) == 0 &&
                       ::ftruncate(::fileno(output.get()), static_cast<off_t>(text.size())) == 0;
      // The document is whole: the file is closed at once (its descriptor is
      // close-on-exec as well).
      written = std::fclose(output.release()) == 0 && put;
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
