// The library's log lines go through the foundation logger, tagged with the
// calling function (class and operation), its source unit and its line.
#pragma once

#include <cstring>

#include "GTWLogger.h"
#include "GTWString.h"

// "Class::Operation" out of the compiler's full signature text: the return
// type and the parameter list are dropped.
inline GTWString GTWIPMIFunctionName(const char* signature) {
  const char* end = std::strchr(signature, '(');
  if (end == nullptr) end = signature + std::strlen(signature);
  const char* begin = end;
  while (begin > signature && begin[-1] != ' ') --begin;
  return GTWString(std::string(begin, end).c_str(), GTWString::GTWEncodingUTF8);
}

#define GTWIPMI_LOG(level, ...)                            \
  GTWLogger::Log(GTWIPMIFunctionName(__PRETTY_FUNCTION__), \
                 GTWString(__FILE__, GTWString::GTWEncodingUTF8), __LINE__, (level), __VA_ARGS__)

#define GTWIPMI_INFO(...) GTWIPMI_LOG(GTWLogInfo, __VA_ARGS__)
#define GTWIPMI_ERROR(...) GTWIPMI_LOG(GTWLogError, __VA_ARGS__)
