/*
 * Gives a four-field identifier value semantics: zero construction, copying, equality and a strict
 * order by Data1, Data2, Data3 and then the bytes of Data4. != and > are derived from == and <, so
 * a change to either pair's base carries over.
 */
#include "GTWGUID.h"

#include <cstring>

GTWGUID::GTWGUID() : Data1(0), Data2(0), Data3(0), Data4{} {}

GTWGUID& GTWGUID::operator=(const GTWGUID& other) {
  Data1 = other.Data1;
  Data2 = other.Data2;
  Data3 = other.Data3;
  std::memmove(Data4, other.Data4, sizeof Data4);
  return *this;
}

bool GTWGUID::operator==(const GTWGUID& other) const {
  return Data1 == other.Data1 && Data2 == other.Data2 && Data3 == other.Data3 &&
         std::memcmp(Data4, other.Data4, sizeof Data4) == 0;
}

bool GTWGUID::operator!=(const GTWGUID& other) const { return !(*this == other); }

bool GTWGUID::operator<(const GTWGUID& other) const {
  if (Data1 != other.Data1) return Data1 < other.Data1;
  if (Data2 != other.Data2) return Data2 < other.Data2;
  if (Data3 != other.Data3) return Data3 < other.Data3;
  // memcmp compares as unsigned bytes.
  return std::memcmp(Data4, other.Data4, sizeof Data4) < 0;
}

bool GTWGUID::operator>(const GTWGUID& other) const { return other < *this; }
