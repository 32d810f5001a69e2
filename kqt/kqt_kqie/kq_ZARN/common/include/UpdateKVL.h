// Pieces of the KVL record writer (secureGrael::UpdateKVL): the system
// identifier, the package's description of its component and the
// version-compatibility fragment.
#pragma once

#include <string>

#include <libxml/tree.h>

// The four-character system identifier that ./getSystemId in the current
// folder prints; empty when that program is missing, is not a regular file
// owned by root and closed to group and others, or prints no identifier.
std::string getSysID();

// Reads ./package.xml: its name, component type and vendor version, and
// returns the version-compatibility fragment for system `systemId` (empty when
// the package has none). The out-parameters stay as they were for a package
// that cannot be read.
std::string getPkgInfo(const std::string& systemId, std::string& name, std::string& componentType,
                       std::string& vendorVersion);

// The attribute's text, or null when absent; the caller frees it with xmlFree.
xmlChar* getAttr(xmlNodePtr node, const char* name);
