// What a test plug-in reports about the library state that it reaches.
#pragma once

#include <cstddef>
#include <cstdint>

struct TestPluginReport {
  const void* sessionHandler;  // the handler that the plug-in's calls reach
  const void* session;         // the calling thread's session
  const void* privateLogger;   // where the plug-in keeps its base-utilities logger
  int requestResult;           // result of one request sent through the library
  size_t sessionCount;         // sessions in the handler after the request
};

using TestPluginProbeFunction = void (*)(TestPluginReport*);
