// The storage client's failure: the error byte a staging step raises and the
// copy flows, the KVL exchanges and the plug-ins catch, store and clean up
// after. A type of its own, so that nothing else thrown as a plain byte is
// ever taken for a storage error byte. Not a std::exception: handlers for
// those stay out of the storage flows, and `catch (...)` still sees it.
#pragma once

#include <cstdint>

enum eZARNError : uint8_t;  // secureGrael.h

class StorageError {
 public:
  explicit StorageError(unsigned char byte) : m_byte(byte) {}
  unsigned char byte() const { return m_byte; }

 private:
  unsigned char m_byte;
};

[[noreturn]] inline void raiseStorageError(eZARNError error) {
  throw StorageError(static_cast<unsigned char>(error));
}
// For a byte already held as a number (a stored error, a decision's byte).
[[noreturn]] inline void raiseStorageError(unsigned char byte) { throw StorageError(byte); }
