// A DLL with one function and one data export, for the module loader's tests.
extern "C" {
__declspec(dllexport) int ExportedData = 42;
__declspec(dllexport) int ExportedFunction() { return ExportedData; }
}
