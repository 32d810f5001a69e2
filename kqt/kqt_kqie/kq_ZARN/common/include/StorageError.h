// The storage client's failure: the error byte a staging step raises and the
// copy flows, the KVL exchanges and the plug-ins catch, store and clean up
// after, with the cause's text where the byte alone does not tell it (which
// file could not be read). A type of its own, so that nothing else thrown as a
// plain byte is ever taken for a storage error byte. Not a std::exception:
// handlers for those stay out of the storage flows, and `catch (...)` still
// sees it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum eZARNError : uint8_t;  // secureGrael.h

class StorageError {
 public:
  explicit StorageError(unsigned char byte, std::string cause = {})
      : m_byte(byte), m_cause(std::move(cause)) {}
  unsigned char byte() const { return m_byte; }
  // Empty when the byte says it all.
  const std::string& cause() const { return m_cause; }

 private:
  unsigned char m_byte;
  std::string m_cause;
};

[[noreturn]] inline void raiseStorageError(eZARNError error) {
  throw StorageError(static_cast<unsigned char>(error));
}
[[noreturn]] inline void raiseStorageError(eZARNError error, std::string cause) {
  throw StorageError(static_cast<unsigned char>(error), std::move(cause));
}
// For a byte already held as a number (a stored error, a decision's byte).
[[noreturn]] inline void raiseStorageError(unsigned char byte) { throw StorageError(byte); }
