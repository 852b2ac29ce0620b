// Text services of the runtime that the engine and its plug-ins share.
#pragma once

extern "C" {

// Compares two names the way the engine does (parameter, console variable and actor class
// names): byte by byte as unsigned values, with A-Z taken as a-z whatever the locale; a
// name that begins a longer one comes first. <0, 0 or >0.
int kivName_Compare(const char* a, const char* b);

}  // extern "C"
