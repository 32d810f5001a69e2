// The Redfish library's debug line, defined once for its sources: the line is named by the source
// file's name without its folder and extension ("KQTRedfishWait" in KQTRedfishWait.cpp).
#pragma once

#include "KQTRedfishAPI.h"

#define LOG(...) API_KQT_REDFISH::dbgLog(__FILE__, __LINE__, __VA_ARGS__)
