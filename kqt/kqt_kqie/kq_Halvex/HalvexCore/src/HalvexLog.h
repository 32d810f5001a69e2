// One debug-log line tagged with the calling source file and line.
#ifndef HALVEX_HALVEXLOG_H
#define HALVEX_HALVEXLOG_H

#include "CLogger.h"

#define HVX_LOG(text) CLogger::GetInstance()->log(__FILE__, __LINE__, (text))

#endif
