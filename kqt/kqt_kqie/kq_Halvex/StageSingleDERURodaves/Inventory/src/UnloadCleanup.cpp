// The engine unloads the plug-in after its call: the plug-in's own copies of
// the logger, the platform object and the trace writer go with the library,
// so they are released here rather than left unreachable.
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "cDebugger.h"

namespace {

struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    cDebugger::Destroy();
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    CPlatformLayer::ReleaseOwnPlatform();
  }
} g_releaseAtUnload;

}  // namespace
