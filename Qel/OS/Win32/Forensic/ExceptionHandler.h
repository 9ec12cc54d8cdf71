// The process-wide crash handler: installs the unhandled-exception filter
// (through "SetUnhandledExceptionFilter" of the system folder's
// "kernel32.dll") and, when the process crashes, runs the registered
// callbacks on the crashing thread, newest first, each once. The filter then
// lets the system's handling go on: the process ends by its signal.
//
// Registration happens at start-up; the callbacks run inside a fatal-signal
// handler, so they may only make signal-safe calls (CrashDumpCallBack
// prepares everything else when it is built).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "Platform/CrashInterfaces.h"
#include "Qel/Core/Pattern/Singleton.h"
#include "Qel/OS/Utility/LibraryLoader.h"

namespace Qel::OS::Win32::Forensic::Detail {

// Puts the process's crash handling in place.
class IHandler {
public:
    virtual ~IHandler() = default;
    virtual void install() = 0;
};

// A callback told about the crash.
class IExceptionCallBack {
public:
    virtual ~IExceptionCallBack() = default;
    virtual void onException(platform::ExceptionPointers* pointers) = 0;
};

// A callback run at the crash without being told about it.
class ICallBack {
public:
    virtual ~ICallBack() = default;
    virtual void call() = 0;
};

// A registered callback; the handler does not own it.
using CallBackEntry = std::variant<ICallBack*, IExceptionCallBack*>;

class ExceptionHandler : public Core::Pattern::Singleton<ExceptionHandler, ExceptionHandler> {
    friend class Core::Pattern::Singleton<ExceptionHandler, ExceptionHandler>;

public:
    // The unhandled-exception filter of "kernel32.dll" as the handler.
    class UEF : public IHandler {
    public:
        // Looks up "SetUnhandledExceptionFilter"; throws "Failed to load API. ...".
        explicit UEF(std::shared_ptr<Utility::LibraryLoader> kernel32);
        // Makes ExceptionHandler's filter the process's filter (the previous
        // one is not kept).
        void install() override;

    private:
        std::shared_ptr<Utility::LibraryLoader> kernel32_;
        platform::SetUnhandledExceptionFilterFunction setUnhandledExceptionFilter_;
    };

    ~ExceptionHandler() override;

    // A new UEF with a share of the kernel32 loader replaces the handler, and
    // is installed. Throws what UEF throws.
    void install();
    // Replaces the handler (the previous one is deleted).
    void setHandler(std::unique_ptr<IHandler> handler);
    const std::shared_ptr<Utility::LibraryLoader>& kernel32() const { return kernel32_; }

    // Appends a callback; it must live until the process ends (or until it has
    // run). Safe to call from several threads.
    void addCallBack(CallBackEntry entry);

    // Runs the callbacks, newest first, removing each as it runs, so each runs
    // at most once. Allocates and frees nothing; takes no lock (it runs on the
    // crashing thread, after start-up has registered every callback).
    void dispatch(platform::ExceptionPointers* pointers);

private:
    // Loads "kernel32.dll" from the system folder; throws "Failed to load library. ...".
    ExceptionHandler();

    static int32_t unhandledExceptionFilter(platform::ExceptionPointers* pointers);

    std::shared_ptr<Utility::LibraryLoader> kernel32_;
    std::unique_ptr<IHandler> handler_;
    // Only added to at the back and taken from the back; a vector, because
    // taking an entry from it never frees memory inside the signal handler.
    std::vector<CallBackEntry> callbacks_;
    std::mutex mutex_;
};

}  // namespace Qel::OS::Win32::Forensic::Detail
