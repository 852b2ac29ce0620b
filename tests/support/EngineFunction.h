// The engine's own definition of a function that a test program defines as well, to stand
// in front of it: the definition that follows the program's (Linux), or the export of the
// engine library's DLL named `library` (Windows, where a DLL's function is reached by the
// DLL's name). Null when there is none.
#pragma once

namespace testsupport {

void* EngineFunction(const char* library, const char* name);

}  // namespace testsupport
