// The receiver a host installs for the debugger lines (MXSetDebugSink), on every platform.
#pragma once

namespace mx {

// Hands a finished line to the host's sink; false when none is installed.
bool toDebugSink(const char* line);

}  // namespace mx
