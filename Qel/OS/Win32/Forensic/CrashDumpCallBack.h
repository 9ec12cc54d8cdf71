// The crash callback that writes a dump of the crashing process into a
// folder, named "<prefix><seconds since 1970>.dmp", and keeps only the newest
// maxCount dumps there.
//
// A file counts as one of its dumps when it is a regular file directly in the
// folder whose whole name is the prefix, ten digits and ".dmp". Before a dump
// is written the oldest of them (by name, which is by time) are deleted so
// that, with the new one, at most maxCount remain; a dump that will not go is
// tried three times, two seconds apart, and then no dump is written. The dump
// itself is written by "MiniDumpWriteDump" of the system folder's
// "Dbghelp.dll"; its file is always created new, so an older dump of the same
// name is replaced and nothing is written through a link.
//
// onException runs inside the fatal-signal handler: the folder, the names and
// the dump writer are all prepared when the callback is built, and at crash
// time only signal-safe calls are made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/CrashInterfaces.h"
#include "Qel/OS/Utility/LibraryLoader.h"
#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"

namespace Qel::OS::Win32::Forensic {

class CrashDumpCallBack : public Detail::IExceptionCallBack {
public:
    // How the dump clean-up deletes a file of the folder (true: it is gone)
    // and waits between attempts; both must be signal-safe.
    struct FolderOperations {
        bool (*deleteFile)(int folder, const char* name);
        void (*sleepSeconds)(int64_t seconds);
    };
    static FolderOperations systemFolderOperations();

    // folder: Windows-shaped ("C:\tmp"); it is not created. prefix: the start
    // of each dump's file name. maxCount: dumps kept, at least 1. Throws
    // "Failed to load library. ..." / "Failed to load API. ..." when the dump
    // writer cannot be had, and std::runtime_error when the prefix cannot
    // start a file name.
    CrashDumpCallBack(int32_t maxCount, std::u16string folder, std::string prefix);
    CrashDumpCallBack(int32_t maxCount, std::u16string folder, std::string prefix, FolderOperations operations);

    // Writes the dump; any failure just leaves no dump.
    void onException(platform::ExceptionPointers* pointers) override;

    // Deletes the oldest dumps beyond the limit and returns the new dump's
    // Windows-shaped path as UTF-8. Throws "Retry timeout" when a dump could
    // not be deleted. An absent folder has no dumps.
    std::string makeDumpFileName();

    // The path (Windows-shaped or native, UTF-8) names a regular file whose
    // file name is a dump's.
    bool isDumpFile(const std::string& path) const;

    const std::u16string& folder() const { return folder_; }
    const std::string& prefix() const { return prefix_; }
    int32_t maxCount() const { return maxCount_; }

private:
    static constexpr size_t kNameCapacity = 256;

    enum class Outcome { Named, RetryTimeout };

    // Deletes the oldest dumps beyond the limit in the opened folder (-1: an
    // absent folder) and writes the new dump's file name into `name`.
    // Signal-safe.
    Outcome cleanUpAndName(int folder, char (&name)[kNameCapacity]) const noexcept;
    bool isDumpName(const char* name) const noexcept;
    bool isDump(int folder, const char* name) const noexcept;

    std::unique_ptr<Utility::LibraryLoader> dbghelp_;
    platform::MiniDumpWriteDumpFunction miniDumpWriteDump_;
    std::u16string folder_;
    std::string prefix_;
    int32_t maxCount_;

    // Prepared for crash time.
    FolderOperations operations_;
    std::string nativeFolder_;         // empty: the folder has no native path
    std::string windowsFolderJoined_;  // the folder as UTF-8, ending with one '\'
};

}  // namespace Qel::OS::Win32::Forensic
