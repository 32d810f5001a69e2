// The engine unloads the plug-in after its call: the plug-in's own trace
// writer goes with the library, so it is released here rather than left
// unreachable. The logger and the platform object are released by the
// base utilities' plug-in clean-up linked into every plug-in.
#include "cDebugger.h"

namespace {

struct ReleaseTraceAtUnload {
  ~ReleaseTraceAtUnload() { cDebugger::Destroy(); }
} g_releaseTraceAtUnload;

}  // namespace
