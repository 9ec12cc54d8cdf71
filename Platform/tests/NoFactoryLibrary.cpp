// A shared library without DllGetClassObject, for the COM runtime's tests.
extern "C" __attribute__((visibility("default"))) int notAComponent() { return 1; }
