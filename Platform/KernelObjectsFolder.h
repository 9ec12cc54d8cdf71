// Where the named kernel objects and their files live: the "objects" folder in
// the per-user runtime folder, created 0700 on first use. Platform code only.
#pragma once

#include <string>

namespace platform {

// The native path of the objects folder; false (errno) when it cannot be had or
// is not a folder owned by this user with no access for others.
bool kernelObjectsFolder(std::string& out);

}  // namespace platform
