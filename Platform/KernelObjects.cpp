// Named mutexes and events on Linux.
//
// Each object is a small file in "<runtime folder>/objects", mapped shared into
// every process that has a handle to it:
//  - a mutex is a process-shared, robust, recursive pthread mutex, so the kernel
//    marks it "owner died" when the owning thread or process ends (Abandoned);
//  - an event is one futex word holding (set count << 1) | signalled; waiters
//    sleep on the word, and each handle counts the sets it has reported.
// Existence is an open-file-description read lock on byte 1 of the file, held
// by every process that has the object open; byte 0 is a guard taken while a
// process decides whether the object exists and, if not, initialises it. A
// process maps each object only once (the robust-mutex list of a thread links
// mutexes by address, so one mutex must keep one address per process).
#include "Platform/KernelObjects.h"

#include "Platform/KernelHandle.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kMagic = 0x544B4F31;  // "TKO1"
constexpr size_t kFileSize = 4096;
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr uint32_t kGenerationMask = 0x7FFFFFFFu;

enum class Kind : uint32_t { Mutex = 1, Event = 2 };

// The shared contents of an object file. magic is written last when the object
// is initialised, so a reader never sees a half-made object.
struct SharedObject {
    uint32_t magic;
    uint32_t kind;
    // Mutex: the owning thread and its recursion depth, written by the owner
    // only; used to decide whether this process may unmap the object.
    pid_t ownerTid;
    uint32_t depth;
    pthread_mutex_t mutex;
    // Event: (set count << 1) | signalled.
    uint32_t eventWord;
};
static_assert(sizeof(SharedObject) <= kFileSize);

// One mapped object of this process, shared by all its handles to that name.
struct Mapping {
    std::string name;
    Kind kind;
    int fd;  // holds the presence lock
    SharedObject* obj;
    int handles;
    Mapping* next;  // the registry's list
    // Mutex levels this process's threads took through this mapping and still
    // hold. Another copy of this code (in a loaded library) maps the same
    // object separately; its owner keeping the mutex must not keep this
    // mapping alive once its handles are closed.
    std::atomic<int> heldHere{0};
};

pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
// A plain list through the mappings: it owns no memory of its own, so a copy of
// this code inside an unloaded library leaves nothing behind once its handles
// are closed, and nothing is destroyed at exit while other threads still wait.
Mapping* registry = nullptr;

// A fork while another thread holds the registry lock must not leave the child
// with a lock nobody will release.
[[maybe_unused]] const int atforkRegistered = [] {
    pthread_atfork([] { pthread_mutex_lock(&registryLock); }, [] { pthread_mutex_unlock(&registryLock); },
                   [] { pthread_mutex_unlock(&registryLock); });
    return 0;
}();

struct RegistryGuard {
    RegistryGuard() { pthread_mutex_lock(&registryLock); }
    ~RegistryGuard() { pthread_mutex_unlock(&registryLock); }
};

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Keeps errno across clean-up calls.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

bool setByteLock(int fd, off_t byte, short type, bool block)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The file name of an object: the name with every byte outside [A-Za-z0-9_-]
// and a leading '.' written as %XX, so any name is one plain file name.
bool objectFileName(std::string_view name, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    out.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (out.size() > 240) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool initMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
    int rc = ok ? pthread_mutex_init(mutex, &attr) : EINVAL;
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        errno = rc;
    return rc == 0;
}

// Maps the object file; creates and initialises the object when no process has
// it open (create only). Called with the registry lock held.
Mapping* attachObject(std::string_view name, Kind kind, bool create, bool initiallySet, bool* existed)
{
    std::string fileName;
    if (name.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    if (!objectFileName(name, fileName))
        return nullptr;
    std::string folder;
    if (!runtimeSubfolder("objects", folder))
        return nullptr;
    std::string path = folder + "/" + fileName;

    int fd = detail::openOwnFile(path.c_str(), O_RDWR | (create ? O_CREAT : 0));
    if (fd < 0)
        return nullptr;
    auto fail = [&](int error) -> Mapping* {
        close(fd);
        errno = error;
        return nullptr;
    };

    if (!setByteLock(fd, kGuardByte, F_WRLCK, true))
        return fail(errno);
    SharedObject* obj = nullptr;
    bool fresh = setByteLock(fd, kPresenceByte, F_WRLCK, false);
    if (!fresh && errno != EAGAIN && errno != EACCES)
        return fail(errno);
    if (fresh) {
        // Nobody has the object open: whatever the file holds is left over.
        if (!create)
            return fail(ENOENT);
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, kFileSize) != 0)
            return fail(errno);
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0)
            return fail(errno);
        if (st.st_size < static_cast<off_t>(kFileSize))
            return fail(EINVAL);
    }
    void* mem = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED)
        return fail(errno);
    obj = static_cast<SharedObject*>(mem);
    auto failMapped = [&](int error) -> Mapping* {
        munmap(mem, kFileSize);
        return fail(error);
    };
    if (fresh) {
        obj->kind = static_cast<uint32_t>(kind);
        obj->ownerTid = 0;
        obj->depth = 0;
        obj->eventWord = initiallySet ? ((1u << 1) | 1u) : 0u;
        if (kind == Kind::Mutex && !initMutex(&obj->mutex))
            return failMapped(errno);
        __atomic_store_n(&obj->magic, kMagic, __ATOMIC_RELEASE);
    } else {
        if (__atomic_load_n(&obj->magic, __ATOMIC_ACQUIRE) != kMagic)
            return failMapped(EINVAL);
        if (obj->kind != static_cast<uint32_t>(kind))
            return failMapped(EEXIST);
    }
    // Downgrading the presence lock (or taking it as a reader) under the guard
    // cannot race with another creator.
    if (!setByteLock(fd, kPresenceByte, F_RDLCK, false))
        return failMapped(errno);
    setByteLock(fd, kGuardByte, F_UNLCK, false);

    if (existed)
        *existed = !fresh;
    return new Mapping{std::string(name), kind, fd, obj, 0, nullptr};
}

// True while a live thread of this process owns the mutex: its mapping must
// then stay (the thread's robust list points into it) and so must the object.
bool ownedHere(const Mapping& m)
{
    if (m.kind != Kind::Mutex)
        return false;
    pid_t owner = __atomic_load_n(&m.obj->ownerTid, __ATOMIC_RELAXED);
    if (owner == 0)
        return false;
    return syscall(SYS_tgkill, getpid(), owner, 0) == 0;
}

Mapping* acquireMapping(std::string_view name, Kind kind, bool create, bool initiallySet, bool* existed)
{
    RegistryGuard guard;
    for (Mapping* m = registry; m; m = m->next) {
        if (m->name == name) {
            if (m->kind != kind) {
                errno = EEXIST;
                return nullptr;
            }
            ++m->handles;
            if (existed)
                *existed = true;
            return m;
        }
    }
    Mapping* m = attachObject(name, kind, create, initiallySet, existed);
    if (!m)
        return nullptr;
    m->handles = 1;
    m->next = registry;
    registry = m;
    return m;
}

void dropMapping(Mapping* m)
{
    ErrnoKeeper keep;
    RegistryGuard guard;
    if (--m->handles > 0 || (m->heldHere.load() > 0 && ownedHere(*m)))
        return;
    for (Mapping** link = &registry; *link; link = &(*link)->next) {
        if (*link == m) {
            *link = m->next;
            break;
        }
    }
    munmap(m->obj, kFileSize);
    close(m->fd);  // ends this process's share of the object's existence
    delete m;
}

long futexWait(uint32_t* word, uint32_t expected, const timespec* relative)
{
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, relative, nullptr, 0);
}

void futexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

timespec deadlineAfter(uint32_t timeoutMs)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Time left until the deadline; false when it has passed.
bool remainingUntil(const timespec& deadline, timespec& left)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

struct NamedObjectHandle : KernelHandle {
    explicit NamedObjectHandle(Mapping* mapping) : m(mapping) {}
    ~NamedObjectHandle() override { dropMapping(m); }
    Mapping* m;
};

struct MutexHandle final : NamedObjectHandle {
    using NamedObjectHandle::NamedObjectHandle;

    WaitResult wait(uint32_t timeoutMs) override
    {
        SharedObject* obj = m->obj;
        int rc;
        if (timeoutMs == 0) {
            rc = pthread_mutex_trylock(&obj->mutex);
        } else if (timeoutMs == kWaitInfinite) {
            rc = pthread_mutex_lock(&obj->mutex);
        } else {
            timespec deadline = deadlineAfter(timeoutMs);
            do {
                rc = pthread_mutex_clocklock(&obj->mutex, CLOCK_MONOTONIC, &deadline);
            } while (rc == EINTR);
        }
        WaitResult result;
        switch (rc) {
        case 0:
            result = WaitResult::Signalled;
            break;
        case EOWNERDEAD:
            pthread_mutex_consistent(&obj->mutex);
            obj->depth = 0;  // the dead owner's levels are gone; this is the first
            result = WaitResult::Abandoned;
            break;
        case EBUSY:
        case ETIMEDOUT:
            return WaitResult::Timeout;
        default:
            errno = rc;
            return WaitResult::Failed;
        }
        if (obj->depth++ == 0)
            __atomic_store_n(&obj->ownerTid, currentTid(), __ATOMIC_RELAXED);
        ++m->heldHere;
        return result;
    }

    bool release()
    {
        SharedObject* obj = m->obj;
        if (__atomic_load_n(&obj->ownerTid, __ATOMIC_RELAXED) != currentTid() || obj->depth == 0) {
            errno = EPERM;
            return false;
        }
        if (--obj->depth == 0)
            __atomic_store_n(&obj->ownerTid, 0, __ATOMIC_RELAXED);
        --m->heldHere;
        int rc = pthread_mutex_unlock(&obj->mutex);
        if (rc != 0) {
            ++m->heldHere;
            if (obj->depth++ == 0)
                __atomic_store_n(&obj->ownerTid, currentTid(), __ATOMIC_RELAXED);
            errno = rc;
            return false;
        }
        return true;
    }
};

struct EventHandle final : NamedObjectHandle {
    explicit EventHandle(Mapping* mapping) : NamedObjectHandle(mapping)
    {
        uint32_t w = __atomic_load_n(word(), __ATOMIC_ACQUIRE);
        uint32_t generation = w >> 1;
        // A set that is still on when the handle is opened counts as unseen.
        seen.store((w & 1u) ? ((generation - 1) & kGenerationMask) : generation);
    }

    uint32_t* word() const { return &m->obj->eventWord; }

    WaitResult wait(uint32_t timeoutMs) override
    {
        timespec deadline = deadlineAfter(timeoutMs == kWaitInfinite ? 0 : timeoutMs);
        for (;;) {
            uint32_t w = __atomic_load_n(word(), __ATOMIC_ACQUIRE);
            uint32_t generation = w >> 1;
            uint32_t last = seen.load();
            if (generation != last) {
                // One set per return, so two pulses give two returns.
                if (seen.compare_exchange_strong(last, (last + 1) & kGenerationMask))
                    return WaitResult::Signalled;
                continue;  // another thread on this handle took it
            }
            timespec left{};
            const timespec* limit = nullptr;
            if (timeoutMs != kWaitInfinite) {
                if (!remainingUntil(deadline, left))
                    return WaitResult::Timeout;
                limit = &left;
            }
            if (futexWait(word(), w, limit) != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
                return WaitResult::Failed;
        }
    }

    bool set()
    {
        uint32_t w = __atomic_load_n(word(), __ATOMIC_ACQUIRE);
        for (;;) {
            if (w & 1u)
                return true;  // already set: not a new set
            uint32_t next = ((((w >> 1) + 1) & kGenerationMask) << 1) | 1u;
            if (__atomic_compare_exchange_n(word(), &w, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                break;
        }
        futexWakeAll(word());
        return true;
    }

    bool reset()
    {
        __atomic_fetch_and(word(), ~1u, __ATOMIC_ACQ_REL);
        return true;
    }

    std::atomic<uint32_t> seen{0};
};

Handle openObject(std::string_view name, Kind kind, bool create, bool initiallySet, bool* existed)
{
    Mapping* m = acquireMapping(name, kind, create, initiallySet, existed);
    if (!m)
        return nullptr;
    if (kind == Kind::Mutex)
        return new MutexHandle(m);
    return new EventHandle(m);
}

}  // namespace

Handle createMutex(std::string_view name, bool* alreadyExisted)
{
    return openObject(name, Kind::Mutex, true, false, alreadyExisted);
}

Handle openMutex(std::string_view name) { return openObject(name, Kind::Mutex, false, false, nullptr); }

bool releaseMutex(Handle mutex)
{
    auto* h = handleAs<MutexHandle>(mutex);
    return h && h->release();
}

Handle createEvent(std::string_view name, bool initiallySet, bool* alreadyExisted)
{
    return openObject(name, Kind::Event, true, initiallySet, alreadyExisted);
}

Handle openEvent(std::string_view name) { return openObject(name, Kind::Event, false, false, nullptr); }

bool setEvent(Handle event)
{
    auto* h = handleAs<EventHandle>(event);
    return h && h->set();
}

bool resetEvent(Handle event)
{
    auto* h = handleAs<EventHandle>(event);
    return h && h->reset();
}

}  // namespace platform
