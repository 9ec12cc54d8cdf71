// The open-descriptor limit on Linux (see OpenFileLimit.h).
#include "Platform/OpenFileLimit.h"

#include <sys/resource.h>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

uint64_t fromRlim(rlim_t value) { return value == RLIM_INFINITY ? kOpenFilesUnlimited : static_cast<uint64_t>(value); }

// fs.nr_open: the most descriptors one process may ever have; 0 when unknown.
rlim_t kernelDescriptorCeiling()
{
    FILE* file = fopen("/proc/sys/fs/nr_open", "re");
    if (!file)
        return 0;
    unsigned long long value = 0;
    const bool read = fscanf(file, "%llu", &value) == 1;
    fclose(file);
    return read ? static_cast<rlim_t>(value) : 0;
}

}  // namespace

bool readOpenFileLimit(OpenFileLimit& limit)
{
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0)
        return false;
    limit.soft = fromRlim(current.rlim_cur);
    limit.hard = fromRlim(current.rlim_max);
    return true;
}

bool raiseOpenFileLimit(OpenFileLimit& before, OpenFileLimit& after)
{
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0)
        return false;
    before.soft = fromRlim(current.rlim_cur);
    before.hard = fromRlim(current.rlim_max);
    after = before;
    if (current.rlim_cur == current.rlim_max)
        return true;

    rlimit raised = current;
    raised.rlim_cur = current.rlim_max;
    if (raised.rlim_cur == RLIM_INFINITY) {
        // The kernel refuses an unlimited descriptor count; its own ceiling is the most.
        const rlim_t ceiling = kernelDescriptorCeiling();
        if (ceiling == 0) {
            errno = EINVAL;
            return false;
        }
        raised.rlim_cur = ceiling;
    }
    if (raised.rlim_cur <= current.rlim_cur)
        return true;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return false;
    return readOpenFileLimit(after);
}

}  // namespace platform
