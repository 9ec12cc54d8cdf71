// The delivered library itself: what goes when a copy of it is unloaded (the
// service unloads a session's copy when the session ends).
#include "AdapterProject/AdapterState.h"

namespace {

struct UnloadCleanup {
    ~UnloadCleanup() { releaseAdapterState(); }
} unloadCleanup;

}  // namespace
