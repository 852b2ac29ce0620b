// The names of the temporary files the writers make beside their targets, on every platform:
// ".kivPID_" and six letters or digits (kivFileOut_TemporaryPid reads them back).
#pragma once

#include <string>

namespace kivTemp {

// ".kivPID_XXXXXX" for the calling process, different for every call in every process.
std::string UniqueName();

}  // namespace kivTemp
