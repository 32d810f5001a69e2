// libxml2 writes its parser and conversion messages to standard error unless told otherwise. While
// an object of this class lives, every such message of the calling thread goes to the sink given
// instead (the caller's debug log); the previous handlers come back when it ends.
#pragma once

#include <functional>
#include <string>

#include <libxml/xmlerror.h>

class CXmlMessageRoute {
 public:
  explicit CXmlMessageRoute(std::function<void(const std::string&)> sink);
  ~CXmlMessageRoute();
  CXmlMessageRoute(const CXmlMessageRoute&) = delete;
  CXmlMessageRoute& operator=(const CXmlMessageRoute&) = delete;

 private:
  std::function<void(const std::string&)> mSink;
  xmlGenericErrorFunc mGeneric;
  void* mGenericContext;
  xmlStructuredErrorFunc mStructured;
  void* mStructuredContext;
};
