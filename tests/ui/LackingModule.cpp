// A stand-in engine module that starts but lacks most of what the box calls,
// as an old or foreign module would.
#define KZU_LACKING_EXPORT extern "C" __attribute__((visibility("default")))

KZU_LACKING_EXPORT int mbInit(const void*) { return 1; }
KZU_LACKING_EXPORT int mbRunMessageLoop(void) { return 0; }
KZU_LACKING_EXPORT void mbShowWindow(int, int) {}
