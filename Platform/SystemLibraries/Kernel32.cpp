// "kernel32.dll" of this layer: the unhandled-exception filter of the process,
// run from a handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT).
//
// Installing the filter prepares everything the handler needs: an alternate
// signal stack for the installing thread (so a stack overflow there can still
// be reported), the handlers themselves and the crash time limit. At crash
// time the handler only makes signal-safe calls:
//   - the first crashing thread runs the filter; a thread that crashes while
//     it runs waits for the process to end; the crashing thread crashing again
//     ends the process at once by its first signal;
//   - an alarm bounds the whole handling: when the filter has not returned
//     within the limit (TOLVANEST_CRASH_TIME_LIMIT seconds, read when the
//     filter is installed, default 30), the process ends anyway;
//   - afterwards the signal's default action is restored and the signal raised
//     again, so the process ends by the signal it received, as it would have
//     without the filter.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "Platform/CrashInterfaces.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAlternateStackSize = 256 * 1024;
constexpr unsigned kDefaultTimeLimitSeconds = 30;

std::atomic<platform::TopLevelExceptionFilter> installedFilter{nullptr};
std::atomic<bool> handlersInstalled{false};
std::atomic<unsigned> timeLimitSeconds{kDefaultTimeLimitSeconds};
// The thread that handles the crash (0: none yet) and the signal it received.
std::atomic<long> crashingThread{0};
std::atomic<int> crashSignal{0};

long threadId() { return syscall(SYS_gettid); }

// Ends the process by `signal` with its default action.
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    // Only reached if the signal could not end the process.
    _exit(128 + signal);
}

void onCrashTimeLimit(int) { endBySignal(crashSignal.load()); }

void startCrashTimeLimit()
{
    struct sigaction onAlarm {};
    onAlarm.sa_handler = onCrashTimeLimit;
    sigemptyset(&onAlarm.sa_mask);
    sigaction(SIGALRM, &onAlarm, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(timeLimitSeconds.load());
}

const void* instructionAddress(void* context)
{
    if (context == nullptr) {
        return nullptr;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const long self = threadId();
    long expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // The handling itself crashed.
            endBySignal(crashSignal.load());
        }
        // Another thread is handling its crash and will end the process.
        for (;;) {
            pause();
        }
    }
    crashSignal.store(signal);
    startCrashTimeLimit();

    platform::ExceptionRecord record{};
    record.signalNumber = signal;
    record.signalCode = info != nullptr ? info->si_code : 0;
    record.faultAddress = info != nullptr ? info->si_addr : nullptr;
    record.instructionAddress = instructionAddress(context);
    platform::ExceptionPointers pointers{&record, context};

    if (platform::TopLevelExceptionFilter filter = installedFilter.load()) {
        filter(&pointers);
    }
    endBySignal(signal);
}

unsigned timeLimitFromEnvironment()
{
    const char* text = getenv("TOLVANEST_CRASH_TIME_LIMIT");
    if (text == nullptr || *text == '\0') {
        return kDefaultTimeLimitSeconds;
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 3600) {
        return kDefaultTimeLimitSeconds;
    }
    return static_cast<unsigned>(value);
}

// Gives the calling thread an alternate signal stack unless it has one.
void prepareAlternateStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAlternateStackSize) {
        return;
    }
    // Kept for the life of the process: the handler may run on it at any time.
    void* memory =
        mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAlternateStackSize);
    }
}

void installHandlers()
{
    timeLimitSeconds.store(timeLimitFromEnvironment());
    prepareAlternateStack();
    if (handlersInstalled.exchange(true)) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::TopLevelExceptionFilter SetUnhandledExceptionFilter(
    platform::TopLevelExceptionFilter filter)
{
    if (filter != nullptr) {
        installHandlers();
    }
    return installedFilter.exchange(filter);
}
