#include "mxDebugSink.h"

#include <mutex>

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
DebugSink& debugSink() {
  static DebugSink* const held = new DebugSink;  // never destroyed: lines may come during exit
  return *held;
}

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
