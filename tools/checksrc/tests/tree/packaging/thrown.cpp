// Values that must not travel as errors, and what may.
#include <cstdint>
#include <string>

// Collects spellings of throw and catch by the type they carry: byte values here, then bools and
// strings in plain, then StorageError objects in fine. The type may show in a cast, a local or
// only a parameter, so the throw line alone does not always reveal it.
void bytes(unsigned char code) {
  throw static_cast<std::uint8_t>(27);
  throw static_cast<const unsigned char>(27);
  throw (unsigned char)code;
  throw std::uint8_t(code);
  const std::uint8_t stored = code;
  throw stored;
  throw code;
  try {
  } catch (std::uint8_t) {
  } catch (const uint8_t& error) {
  } catch (unsigned char error) {
  }
}

void plain(const std::string& message, bool created) {
  throw false;
  throw true;
  throw "cannot read the file";
  throw std::string("cannot read ") + message;
  throw message;
  throw created;
  const char* text = "cause";
  throw text;
  try {
  } catch (bool) {
  } catch (const char* text) {
  } catch (const std::string& text) {
  } catch (std::string text) {
  }
}

void fine(unsigned char code) {
  raiseStorageError(code);
  throw StorageError(code, "the drop box is full");
  const StorageError error(code, "the mount failed");
  throw error;
  const std::string throwaway = "a word that starts with throw";
  try {
  } catch (const StorageError& error) {
    // Rethrows the exception being handled, with its original type; it names no value and is valid
    // only while a handler is active.
    throw;
  } catch (const std::string_view& view) {
  } catch (...) {
  }
}
