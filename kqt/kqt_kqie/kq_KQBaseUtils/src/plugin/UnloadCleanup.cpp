// The plug-in's own copies of the logger and the platform object go with the
// library's own objects (at unload, or when the engine exits with its plug-ins
// still loaded), so they are released here rather than left unreachable.
#include "CLogger.h"
#include "CPlatformLayer.h"

namespace {

struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    CPlatformLayer::ReleaseOwnPlatform();
  }
} g_releaseAtUnload;

}  // namespace
