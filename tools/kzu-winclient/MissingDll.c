// The DLL the failing client imports; it is built only for its import
// library and never placed beside the client.
__declspec(dllexport) int kzu_missing_function(void) { return 42; }
