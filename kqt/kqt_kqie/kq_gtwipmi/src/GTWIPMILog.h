// The library's log lines go through the foundation logger, tagged with the
// calling function, its source unit and its line.
#pragma once

#include "GTWLogger.h"
#include "GTWString.h"

#define GTWIPMI_LOG(level, ...)                                                         \
    GTWLogger::Log(GTWString(__func__, GTWString::GTWEncodingUTF8),                      \
                   GTWString(__FILE__, GTWString::GTWEncodingUTF8), __LINE__, (level), \
                   __VA_ARGS__)

#define GTWIPMI_INFO(...) GTWIPMI_LOG(GTWLogInfo, __VA_ARGS__)
#define GTWIPMI_ERROR(...) GTWIPMI_LOG(GTWLogError, __VA_ARGS__)
