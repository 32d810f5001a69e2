// A GUID in its four-field layout, with comparisons and its text form.
#pragma once

#include <cstdint>

// A 16-byte identifier in the usual layout.
class GTWGUID {
 public:
  GTWGUID();
  GTWGUID(const GTWGUID& other) = default;
  GTWGUID& operator=(const GTWGUID& other);

  bool operator==(const GTWGUID& other) const;
  bool operator!=(const GTWGUID& other) const;
  // Lexicographic over the fields in layout order, all unsigned.
  bool operator<(const GTWGUID& other) const;
  bool operator>(const GTWGUID& other) const;

  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

static_assert(sizeof(GTWGUID) == 16, "GTWGUID is 16 bytes");
