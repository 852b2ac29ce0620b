// The program that compiles GoogleTest's header once for every test program of the build
// (tests/CMakeLists.txt); it is never run.
int main() { return 0; }
