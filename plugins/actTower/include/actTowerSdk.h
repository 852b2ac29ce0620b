// The SDK description that the tower plug-in exports beside CreateObjClass. It lives with
// the SDK (kivSdkInfo.h); this name stays for the code that includes it from here.
#pragma once

#include "kivSdkInfo.h"
