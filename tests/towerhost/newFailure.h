// This test program's operator new, which can be made to fail from the Nth call on: memory
// that has run out stays out, so every allocation of an error path fails too.
#pragma once

namespace towerhost {

// From the `nth` call of operator new on (1: the next one), every call fails until
// NewNeverFails(). Not thread-safe against other threads allocating meanwhile.
void NewFailsFrom(unsigned long nth);
void NewNeverFails();

}  // namespace towerhost
