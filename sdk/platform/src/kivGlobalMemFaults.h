// What every platform's global memory shares: the fault injection the tests switch on and
// the count of live blocks (kivGlobalMem.h).
#pragma once

namespace kivGlobalMemFaults {

// True when the request being made is to fail on purpose; it is then counted as injected.
bool Inject();
// A block was handed out or given back.
void Taken();
void Returned();
// A request the platform refused for `why` (a static text), which kivGlobalMem_TakeFailureReason
// hands on.
void Refused(const char* why);

}  // namespace kivGlobalMemFaults
