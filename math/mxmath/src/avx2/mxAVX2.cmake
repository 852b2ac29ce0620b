# The AVX2 set, built for x86 only: its routine files may use AVX, AVX2 and FMA and nothing
# beyond (no AVX-512), and the assembler enforces it. The installation file is built as the
# rest of the library, so that only code the selector reaches after its checks runs these
# instructions.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  list(APPEND mx_sources src/avx2/mxAVX2Set.cpp)
  set(mx_avx2_routines src/avx2/mxAVX2Transform.cpp src/avx2/mxAVX2Rotation.cpp src/avx2/mxAVX2Algebra.cpp
    src/avx2/mxAVX2Image.cpp)
  list(APPEND mx_sources ${mx_avx2_routines})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(mx_avx2_options "-Wa,-march=generic64+avx2+fma")
  else()
    # A 32-bit caller may keep its stack 4-byte aligned: each routine that needs more aligns
    # its own frame. Float arguments are read with SSE moves, never through the x87 unit,
    # which would quiet a signalling NaN.
    set(mx_avx2_options "-Wa,-march=i686+avx2+fma;-mincoming-stack-boundary=2;-mfpmath=sse")
  endif()
  set_source_files_properties(${mx_avx2_routines} PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mfma;-mno-avx512f;${mx_avx2_options};${mx_as_external}")
endif()
