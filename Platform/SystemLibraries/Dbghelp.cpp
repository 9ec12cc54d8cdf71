// "Dbghelp.dll" of this layer: MiniDumpWriteDump, which writes our own small
// crash dump of the current process. The dump is text, one item per line:
//
//   TolvanestCrashDump 1
//   process <process id>
//   thread <thread id of the crashing thread>
//   time <seconds since 1970 UTC>
//   type 0x<dump type flags>
//   signal <number> <name>                 only with exception information:
//   code <si_code>                           the signal, its reason code,
//   address 0x<faulting address>             the address it reports and the
//   instruction 0x<instruction address>      instruction the thread was at
//   backtrace <n>
//   0x<return address>                     n lines, innermost first (the first
//                                            ones are the crash handler's own)
//   modules <n>
//   <line of /proc/self/maps>              n lines: the executable mappings
//   handles <n>                            only with kMiniDumpWithHandleData:
//   <descriptor> <target>                    the open file descriptors
//   end
//
// Numbers are decimal unless written with 0x. The module lines give each code
// file's load address, so the backtrace can be resolved afterwards with
// addr2line. Everything is written with signal-safe calls from fixed buffers;
// the unwinder is loaded when this library is, so the first backtrace at crash
// time does not have to load it.
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "Platform/CrashInterfaces.h"
#include "Platform/SignalSafe.h"

namespace {

constexpr int kMaxFrames = 64;

// Collects text in a fixed buffer and writes it out when full.
class DumpWriter {
public:
    explicit DumpWriter(intptr_t file) : file_(file) {}

    void text(const char* s) { bytes(s, strlen(s)); }
    void character(char c) { bytes(&c, 1); }

    void decimal(int64_t value)
    {
        char digits[24];
        size_t n = 0;
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) {
            character('-');
        }
        while (n > 0) {
            character(digits[--n]);
        }
    }

    void hex(uint64_t value)
    {
        static const char kDigits[] = "0123456789abcdef";
        text("0x");
        for (int shift = 60; shift >= 0; shift -= 4) {
            character(kDigits[(value >> shift) & 0xF]);
        }
    }

    void pointer(const void* p) { hex(reinterpret_cast<uintptr_t>(p)); }

    void line(const char* key, int64_t value)
    {
        text(key);
        character(' ');
        decimal(value);
        character('\n');
    }

    void bytes(const char* data, size_t size)
    {
        while (size > 0) {
            if (used_ == sizeof buffer_) {
                flush();
            }
            size_t take = sizeof buffer_ - used_;
            if (take > size) {
                take = size;
            }
            memcpy(buffer_ + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
        }
    }

    bool flush()
    {
        if (used_ > 0 && !platform::signalsafe::writeAll(file_, buffer_, used_)) {
            failed_ = true;
        }
        used_ = 0;
        return !failed_;
    }

private:
    intptr_t file_;
    char buffer_[1024];
    size_t used_ = 0;
    bool failed_ = false;
};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Reads a /proc text file line by line and passes each line to keep(); the
// lines it keeps are counted and written after a header line. Two passes: the
// count first, then the lines.
template <typename Keep>
void procLines(DumpWriter& out, const char* header, const char* path, Keep keep)
{
    int64_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            out.line(header, count);
        }
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        char block[512];
        char current[1024];  // a longer line is cut to this size
        size_t length = 0;
        for (;;) {
            ssize_t got = read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (block[i] != '\n') {
                    if (length < sizeof current - 1) {
                        current[length++] = block[i];
                    }
                    continue;
                }
                current[length] = '\0';
                if (keep(current, length)) {
                    if (pass == 0) {
                        ++count;
                    } else {
                        out.bytes(current, length);
                        out.character('\n');
                    }
                }
                length = 0;
            }
        }
        close(fd);
    }
}

// A maps line "start-end perms offset dev inode path" with execute permission.
bool isCodeMapping(const char* line, size_t length)
{
    const char* space = static_cast<const char*>(memchr(line, ' ', length));
    return space != nullptr && static_cast<size_t>(space - line) + 3 < length && space[3] == 'x';
}

struct HandleListing {
    DumpWriter* out;
    int folder;
    int64_t count;
    bool write;
};

void handles(DumpWriter& out)
{
    int folder = platform::signalsafe::openFolder("/proc/self/fd");
    HandleListing listing{&out, folder, 0, false};
    auto visit = [](const char* name, void* context) {
        auto* l = static_cast<HandleListing*>(context);
        if (l->write) {
            char target[256];
            ssize_t n = readlinkat(l->folder, name, target, sizeof target - 1);
            l->out->text(name);
            l->out->character(' ');
            l->out->bytes(target, n > 0 ? static_cast<size_t>(n) : 0);
            l->out->character('\n');
        } else {
            ++l->count;
        }
        return true;
    };
    platform::signalsafe::listFolder(folder, visit, &listing);
    out.line("handles", listing.count);
    listing.write = true;
    platform::signalsafe::listFolder(folder, visit, &listing);
    platform::signalsafe::closeFolder(folder);
}

// Loads the unwinder now rather than at the first crash.
__attribute__((constructor)) void prepareUnwinder()
{
    void* frames[2];
    backtrace(frames, 2);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t MiniDumpWriteDump(
    intptr_t process, uint32_t processId, intptr_t file, uint32_t dumpType,
    const platform::DumpExceptionInformation* exceptionParam, const void* userStreamParam, const void* callbackParam)
{
    if (process != platform::kCurrentProcess || processId != platform::signalsafe::currentProcessId() || file < 0 ||
        userStreamParam != nullptr || callbackParam != nullptr ||
        (exceptionParam != nullptr && exceptionParam->clientPointers != 0)) {
        return 0;
    }
    const int savedErrno = errno;
    DumpWriter out(file);
    out.text("TolvanestCrashDump 1\n");
    out.line("process", processId);
    out.line("thread", exceptionParam != nullptr ? exceptionParam->threadId : platform::signalsafe::currentThreadId());
    out.line("time", platform::signalsafe::unixTimeSeconds());
    out.text("type ");
    out.hex(dumpType);
    out.character('\n');

    const platform::ExceptionRecord* record = exceptionParam != nullptr && exceptionParam->exceptionPointers != nullptr
                                                  ? exceptionParam->exceptionPointers->exceptionRecord
                                                  : nullptr;
    if (record != nullptr) {
        out.text("signal ");
        out.decimal(record->signalNumber);
        out.character(' ');
        out.text(signalName(record->signalNumber));
        out.character('\n');
        out.line("code", record->signalCode);
        out.text("address ");
        out.pointer(record->faultAddress);
        out.text("\ninstruction ");
        out.pointer(record->instructionAddress);
        out.character('\n');
    }

    void* frames[kMaxFrames];
    int frameCount = backtrace(frames, kMaxFrames);
    out.line("backtrace", frameCount);
    for (int i = 0; i < frameCount; ++i) {
        out.pointer(frames[i]);
        out.character('\n');
    }

    procLines(out, "modules", "/proc/self/maps", isCodeMapping);
    if (dumpType & platform::kMiniDumpWithHandleData) {
        handles(out);
    }
    out.text("end\n");
    const bool ok = out.flush();
    errno = savedErrno;
    return ok ? 1 : 0;
}
