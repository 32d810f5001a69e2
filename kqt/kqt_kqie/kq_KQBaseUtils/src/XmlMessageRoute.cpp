/*
 * Routes libxml2 messages to a caller's function while a route object lives: the constructor saves
 * the current handlers and installs its own, and the destructor restores them.
 */
#include <cstdarg>
#include <cstdio>

#include <libxml/globals.h>

#include "CXmlMessageRoute.h"

namespace {

void deliver(void* context, const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  const auto* sink = static_cast<const std::function<void(const std::string&)>*>(context);
  if (sink != nullptr && *sink && !line.empty()) {
    (*sink)("XML parser: " + line);
  }
}

void onGeneric(void* context, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  deliver(context, buffer);
}

void onStructured(void* context, xmlErrorPtr error) {
  if (error != nullptr && error->message != nullptr) {
    deliver(context, "line " + std::to_string(error->line) + ": " + error->message);
  }
}

}  // namespace

CXmlMessageRoute::CXmlMessageRoute(std::function<void(const std::string&)> sink)
    : mSink(std::move(sink)),
      mGeneric(xmlGenericError),
      mGenericContext(xmlGenericErrorContext),
      mStructured(xmlStructuredError),
      mStructuredContext(xmlStructuredErrorContext) {
  // The handlers receive the address of mSink, so this object must stay in place until they are
  // removed.
  xmlSetGenericErrorFunc(&mSink, &onGeneric);
  xmlSetStructuredErrorFunc(&mSink, &onStructured);
}

CXmlMessageRoute::~CXmlMessageRoute() {
  // Nested routes must end in reverse order, or an outdated handler is put back.
  xmlSetGenericErrorFunc(mGenericContext, mGeneric);
  xmlSetStructuredErrorFunc(mStructuredContext, mStructured);
}
