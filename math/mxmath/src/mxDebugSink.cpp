#include "mxDebugSink.h"

#include <mutex>

#include "kivForever.h"
#include "mxmath.h"

namespace mx {

namespace {

// The host's sink and its context, changed and used together under the one lock: a line is
// handed to a sink with that sink's own context, and once MXSetDebugSink returns no line is
// still being handed to the sink it replaced. Recursive, so that a sink may emit a line or
// replace itself.
struct DebugSink {
  MXDEBUGSINK sink = nullptr;
  void* context = nullptr;
  std::recursive_mutex mutex;
};
// Never destroyed, since lines may come during exit; in the library's own storage, so that a
// host that loads and unloads the library again and again leaves no block behind.
DebugSink& debugSink() { return kivForever<DebugSink, struct DebugSinkTag>(); }

}  // namespace

bool toDebugSink(const char* line) {
  DebugSink& host = debugSink();
  const std::lock_guard<std::recursive_mutex> hold(host.mutex);
  if (!host.sink) return false;
  host.sink(line, host.context);
  return true;
}

}  // namespace mx

extern "C" MXAPI void MXSetDebugSink(MXDEBUGSINK sink, void* context) {
  mx::DebugSink& host = mx::debugSink();
  const std::lock_guard<std::recursive_mutex> hold(host.mutex);
  host.sink = sink;
  host.context = context;
}
