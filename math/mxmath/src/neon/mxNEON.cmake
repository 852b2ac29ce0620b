# The NEON set, built for aarch64 only, where every processor has AdvSIMD (the selector still
# asks the system, AT_HWCAP). Its routines are the pair family's (src/3dnow/, written once over
# one layer and compiled here over the NEON one) and the image reducer of its own. The x86
# sets (SSE, SSE2, 3DNow, AVX2 and their image reducers) are x86's: the aarch64 build leaves
# them out by name.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  message(STATUS "mxmath for aarch64: the portable set and the NEON set; the x86 sets (SSE, SSE2, 3DNow, AVX2) are not built")
  list(APPEND mx_sources
    src/neon/mxNEONSet.cpp
    src/neon/mxNEONImage.cpp
    src/3dnow/mx3DNowSet.cpp
    src/3dnow/mx3DNowVector.cpp
    src/3dnow/mx3DNowMatrix.cpp
    src/3dnow/mx3DNowQuaternion.cpp
    src/3dnow/mx3DNowTransform.cpp
    src/3dnow/mx3DNowStream.cpp
    src/3dnow/mx3DNowExt.cpp)
endif()
