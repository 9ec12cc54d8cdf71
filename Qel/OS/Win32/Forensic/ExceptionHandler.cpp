// The process-wide crash handler (see ExceptionHandler.h).
#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "Qel/OS/Utility/SystemFolder.h"

namespace Qel::OS::Win32::Forensic::Detail {

namespace {

// Set when the handler is destroyed at process exit: the filter stays
// installed, and a crash after that point must not touch the handler.
std::atomic<bool> handlerDestroyed{false};

}  // namespace

// kernel32 is loaded once, when instance() first builds the handler. It is held by a shared
// pointer so that each UEF keeps it loaded as well.
ExceptionHandler::ExceptionHandler()
    : kernel32_(std::make_unique<Utility::LibraryLoader>(Utility::getSystemFolder() + u"\\kernel32.dll",
                                                         Utility::kLoadWithAlteredSearchPath))
{
}

// Destruction only raises the flag. Any later call to the installed filter sees the flag and
// leaves the destroyed instance untouched.
ExceptionHandler::~ExceptionHandler() { handlerDestroyed.store(true); }

ExceptionHandler::UEF::UEF(std::shared_ptr<Utility::LibraryLoader> kernel32)
    : kernel32_(std::move(kernel32)),
      setUnhandledExceptionFilter_(
          kernel32_->procAddress<platform::SetUnhandledExceptionFilterFunction>("SetUnhandledExceptionFilter"))
{
}

void ExceptionHandler::UEF::install() { setUnhandledExceptionFilter_(&ExceptionHandler::unhandledExceptionFilter); }

void ExceptionHandler::install()
{
    // If the UEF constructor throws, the previous handler is kept and nothing is installed.
    setHandler(std::make_unique<UEF>(kernel32_));
    handler_->install();
}

void ExceptionHandler::setHandler(std::unique_ptr<IHandler> handler) { handler_ = std::move(handler); }

void ExceptionHandler::addCallBack(CallBackEntry entry)
{
    // The lock only orders registrations between threads; dispatch does not take it.
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(entry);
}

void ExceptionHandler::dispatch(platform::ExceptionPointers* pointers)
{
    while (!callbacks_.empty()) {
        // Each entry is popped before it is called, so a callback that crashes or leads to
        // dispatch again is not run a second time.
        CallBackEntry entry = callbacks_.back();
        callbacks_.pop_back();
        if (auto* plain = std::get_if<ICallBack*>(&entry)) {
            if (*plain != nullptr) {
                (*plain)->call();
            }
        } else if (auto* told = std::get_if<IExceptionCallBack*>(&entry)) {
            // Null entries of either kind are dropped without being called.
            if (*told != nullptr) {
                (*told)->onException(pointers);
            }
        }
    }
}

int32_t ExceptionHandler::unhandledExceptionFilter(platform::ExceptionPointers* pointers)
{
    if (!handlerDestroyed.load()) {
        instance().dispatch(pointers);
    }
    // The same result is returned whether or not the callbacks ran.
    return platform::kExceptionContinueSearch;
}

}  // namespace Qel::OS::Win32::Forensic::Detail
