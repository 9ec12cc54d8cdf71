// A program the crash tests start in a child process: it installs the crash
// handler the way the service does (at most 3 dumps in "C:\tmp", prefix
// "VellacorTolvanest") and then crashes in the way its first argument names.
// The folders come from the environment the test prepared; the sanitizers'
// own signal handling is switched off for it by the test.
//
//   install                 install, print "installed", exit 0; an install
//                           error is printed and the exit code is 3
//   segv|bus|ill|fpe|abort  crash on the main thread by that signal
//   overflow                overflow the main thread's stack
//   thread-segv             crash on a second thread
//   two-threads <marker>    a second thread crashes (SIGILL) while the first
//                           crash (SIGSEGV) is being handled; every run of the
//                           handler's callbacks appends a line to <marker>
//   stuck                   a callback never returns
//
// Before crashing it prints "thread <id>" with the id of the crashing thread.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "Qel/OS/Win32/Forensic/CrashDumpCallBack.h"
#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"

namespace {

using Qel::OS::Win32::Forensic::CrashDumpCallBack;
using Qel::OS::Win32::Forensic::Detail::CallBackEntry;
using Qel::OS::Win32::Forensic::Detail::ExceptionHandler;
using Qel::OS::Win32::Forensic::Detail::ICallBack;

void reportThread()
{
    std::printf("thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
}

// The faults themselves must reach the hardware, not a sanitizer check.
#define NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))

NO_SANITIZE void writeToLowAddress()
{
    // Through a pointer the compiler cannot follow, so it neither warns nor
    // drops the write.
    int* volatile target = reinterpret_cast<int*>(16);
    *target = 1;
}

NO_SANITIZE void divideByZero()
{
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int result = dividend / zero;
    (void)result;
}

NO_SANITIZE void touchBeyondEndOfFile()
{
    char path[] = "/tmp/qel-crash-bus-XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    auto* mapped = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    volatile char c = mapped[0];
    (void)c;
}

volatile bool endlessRecursion = true;

NO_SANITIZE int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return endlessRecursion ? recurse(depth + 1) + frame[0] : 0;
}

// Never returns: the handling is stuck.
class StuckCallBack : public ICallBack {
public:
    void call() override
    {
        for (;;) {
            pause();
        }
    }
};

// Appends a line to the marker file, lets the second thread crash and gives
// it time to reach the handler.
class MarkerCallBack : public ICallBack {
public:
    MarkerCallBack(const char* marker, int release) : marker_(marker), release_(release) {}
    void call() override
    {
        int fd = open(marker_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        static const char line[] = "handled\n";
        if (write(fd, line, sizeof line - 1) < 0) {
            _exit(5);
        }
        close(fd);
        char go = 1;
        if (write(release_, &go, 1) < 0) {
            _exit(5);
        }
        struct timespec wait {
            1, 0
        };
        nanosleep(&wait, nullptr);
    }

private:
    const char* marker_;
    int release_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[1];
    try {
        ExceptionHandler& handler = ExceptionHandler::instance();
        handler.install();
        static CrashDumpCallBack dumps(3, u"C:\\tmp", "VellacorTolvanest");
        handler.addCallBack(CallBackEntry(&dumps));
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 3;
    }

    if (mode == "install") {
        std::printf("installed\n");
        return 0;
    }
    if (mode == "thread-segv") {
        std::thread([] {
            reportThread();
            writeToLowAddress();
        }).join();
        return 0;
    }
    if (mode == "two-threads" && argc >= 3) {
        int release[2];
        if (pipe(release) != 0) {
            return 2;
        }
        static MarkerCallBack marker(argv[2], release[1]);
        ExceptionHandler::instance().addCallBack(CallBackEntry(&marker));
        std::thread second([fd = release[0]] {
            char go;
            if (read(fd, &go, 1) == 1) {
                __builtin_trap();
            }
        });
        reportThread();
        writeToLowAddress();
        second.join();
        return 0;
    }
    if (mode == "stuck") {
        static StuckCallBack stuck;
        ExceptionHandler::instance().addCallBack(CallBackEntry(&stuck));
    }

    reportThread();
    if (mode == "segv" || mode == "stuck") {
        writeToLowAddress();
    } else if (mode == "bus") {
        touchBeyondEndOfFile();
    } else if (mode == "ill") {
        __builtin_trap();
    } else if (mode == "fpe") {
        divideByZero();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "overflow") {
        return recurse(0);
    }
    return 2;
}
