/* A process-wide definition of the library's exported table pointer, as a host that carries a
   copy of the library of its own exports it: null, so that any use of it crashes. */
const void* const MXOpTable = 0;
