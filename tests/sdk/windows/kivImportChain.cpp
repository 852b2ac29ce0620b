// Three DLLs, kivChain0 to kivChain2, each importing the one below it (KIV_CHAIN_LEVEL), for
// the module loader's naming of a dependency that is missing.
#if KIV_CHAIN_LEVEL == 0
extern "C" __declspec(dllexport) int kivChainValue0() { return 1; }
#elif KIV_CHAIN_LEVEL == 1
extern "C" __declspec(dllimport) int kivChainValue0();
extern "C" __declspec(dllexport) int kivChainValue1() { return kivChainValue0() + 1; }
#else
extern "C" __declspec(dllimport) int kivChainValue1();
extern "C" __declspec(dllexport) int kivChainValue2() { return kivChainValue1() + 1; }
#endif
