// The library a test plug-in finds beside it through $ORIGIN.
extern "C" __attribute__((visibility("default"))) int FakeOriginAnswer() { return 42; }
