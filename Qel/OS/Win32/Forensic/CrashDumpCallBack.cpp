// The crash-dump callback (see CrashDumpCallBack.h).
#include "Qel/OS/Win32/Forensic/CrashDumpCallBack.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "Platform/FileSystem.h"
#include "Platform/SignalSafe.h"
#include "Platform/WideText.h"
#include "Qel/Core/Pattern/Retry.h"
#include "Qel/Core/ScopeExit.h"
#include "Qel/OS/Utility/SystemFolder.h"

namespace Qel::OS::Win32::Forensic {

namespace {

constexpr size_t kDigits = 10;
constexpr char kExtension[] = ".dmp";
// The length of ".dmp" without its terminating NUL, which is 4.
constexpr size_t kExtensionLength = sizeof kExtension - 1;

// Writes `value` in decimal at `out`; returns the digits written.
size_t writeDecimal(char* out, uint64_t value)
{
    // Digits come out least significant first, so they are gathered here and then copied out in
    // reverse. The do-while writes "0" for a zero value.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

}  // namespace

CrashDumpCallBack::FolderOperations CrashDumpCallBack::systemFolderOperations()
{
    return FolderOperations{platform::signalsafe::deleteFile, platform::signalsafe::sleepSeconds};
}

CrashDumpCallBack::CrashDumpCallBack(int32_t maxCount, std::u16string folder, std::string prefix)
    : CrashDumpCallBack(maxCount, std::move(folder), std::move(prefix), systemFolderOperations())
{
}

CrashDumpCallBack::CrashDumpCallBack(int32_t maxCount, std::u16string folder, std::string prefix,
                                     FolderOperations operations)
    : dbghelp_(std::make_unique<Utility::LibraryLoader>(Utility::getSystemFolder() + u"\\Dbghelp.dll",
                                                        Utility::kLoadWithAlteredSearchPath)),
      miniDumpWriteDump_(dbghelp_->procAddress<platform::MiniDumpWriteDumpFunction>("MiniDumpWriteDump")),
      folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      maxCount_(std::max<int32_t>(1, maxCount)),
      operations_(operations)
{
    // The prefix is built from three characters because a plain literal would stop at the NUL. A
    // separator or NUL would put the name outside the folder or cut it short. The size check keeps
    // the prefix, ten digits, ".dmp" and the terminator inside kNameCapacity.
    if (prefix_.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        prefix_.size() + kDigits + kExtensionLength >= kNameCapacity) {
        throw std::runtime_error(fmt::format("Invalid dump file prefix. Prefix = {}", prefix_));
    }
    std::string folderUtf8 = platform::utf8Of(folder_);
    // When there is no native form, nativeFolder_ is left empty.
    if (!platform::toNativePath(folderUtf8, nativeFolder_)) {
        nativeFolder_.clear();
    }
    windowsFolderJoined_ = folderUtf8;
    // This ensures exactly one trailing separator, so a name can be appended directly: "C:\tmp"
    // becomes "C:\tmp\", and "C:\tmp\" is kept as it is.
    if (windowsFolderJoined_.empty() || (windowsFolderJoined_.back() != '\\' && windowsFolderJoined_.back() != '/')) {
        windowsFolderJoined_ += '\\';
    }
}

bool CrashDumpCallBack::isDumpName(const char* name) const noexcept
{
    const size_t length = std::strlen(name);
    // Length is checked first, so the memcmp never reads past a shorter name. For example, a
    // 4-character prefix only accepts names of exactly 18 characters.
    if (length != prefix_.size() + kDigits + kExtensionLength ||
        std::memcmp(name, prefix_.data(), prefix_.size()) != 0) {
        return false;
    }
    const char* digits = name + prefix_.size();
    for (size_t i = 0; i < kDigits; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return false;
        }
    }
    // Only the final four characters remain, and they must match ".dmp" exactly.
    return std::memcmp(digits + kDigits, kExtension, kExtensionLength) == 0;
}

bool CrashDumpCallBack::isDump(int folder, const char* name) const noexcept
{
    // The name test runs first and touches no file, so the file-system check happens only for
    // names that match.
    return isDumpName(name) && platform::signalsafe::isRegularFile(folder, name);
}

CrashDumpCallBack::Outcome CrashDumpCallBack::cleanUpAndName(int folder, char (&name)[kNameCapacity]) const noexcept
{
    // With no opened folder there is nothing to delete, but a name is still produced.
    if (folder >= 0) {
        // The lambda captures nothing so it can be passed as a plain function. Its state travels
        // through this stack struct as the context pointer.
        struct Count {
            const CrashDumpCallBack* self;
            int folder;
            int64_t dumps;
        } count{this, folder, 0};
        platform::signalsafe::listFolder(
            folder,
            [](const char* entry, void* context) {
                auto* c = static_cast<Count*>(context);
                if (c->self->isDump(c->folder, entry)) {
                    ++c->dumps;
                }
                return true;
            },
            &count);

        // Dump names differ only in their digits, so the smallest name is the oldest dump.
        for (int64_t excess = count.dumps - maxCount_ + 1; excess > 0; --excess) {
            // With maxCount 3 and five dumps, excess starts at 3. Each pass lists the folder
            // again, keeps only the smallest name on the stack, and deletes it. That leaves two
            // dumps, so the new one makes three.
            struct Oldest {
                const CrashDumpCallBack* self;
                int folder;
                bool found;
                char name[kNameCapacity];
            } oldest{this, folder, false, {}};
            platform::signalsafe::listFolder(
                folder,
                [](const char* entry, void* context) {
                    auto* o = static_cast<Oldest*>(context);
                    if (o->self->isDump(o->folder, entry) && (!o->found || std::strcmp(entry, o->name) < 0)) {
                        std::strcpy(o->name, entry);  // fits: dump names are shorter than kNameCapacity
                        o->found = true;
                    }
                    return true;
                },
                &oldest);
            // If no dump is left, for example because one vanished between listings, the clean-up
            // stops early.
            if (!oldest.found) {
                break;
            }
            // This gives a first attempt plus two retries, with 2 seconds between each.
            Core::Pattern::Linear<2, 2> policy;
            const bool removed = Core::Pattern::retry(
                policy, [&] { return operations_.deleteFile(folder, oldest.name); },
                [this](std::chrono::seconds wait) { operations_.sleepSeconds(wait.count()); });
            // A dump that cannot be deleted stops the whole process: no name is produced, so no
            // dump is written.
            if (!removed) {
                return Outcome::RetryTimeout;
            }
        }
    }

    std::memcpy(name, prefix_.data(), prefix_.size());
    size_t length = prefix_.size();
    const int64_t now = platform::signalsafe::unixTimeSeconds();
    length += writeDecimal(name + length, static_cast<uint64_t>(now < 0 ? 0 : now));
    // Copying kExtensionLength + 1 bytes also copies the terminating NUL. A clock before 1970 is
    // written as 0.
    std::memcpy(name + length, kExtension, kExtensionLength + 1);
    return Outcome::Named;
}

std::string CrashDumpCallBack::makeDumpFileName()
{
    const int folder = platform::signalsafe::openFolder(nativeFolder_.c_str());
    // The folder is closed whether the function returns or throws.
    Core::ScopeExit closeFolder([folder] { platform::signalsafe::closeFolder(folder); });
    char name[kNameCapacity];
    if (cleanUpAndName(folder, name) == Outcome::RetryTimeout) {
        throw std::runtime_error("Retry timeout");
    }
    return windowsFolderJoined_ + name;
}

bool CrashDumpCallBack::isDumpFile(const std::string& path) const
{
    // Either separator is accepted. A path without one is treated as the bare file name.
    const size_t separator = path.find_last_of("\\/");
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    // An embedded NUL would make c_str() cut the name short and possibly match a dump name, so
    // such paths are rejected outright.
    if (name.find('\0') != std::string::npos || !isDumpName(name.c_str())) {
        return false;
    }
    std::string native;
    return platform::toNativePath(path, native) && platform::signalsafe::isRegularFilePath(native.c_str());
}

void CrashDumpCallBack::onException(platform::ExceptionPointers* pointers)
{
    try {
        const int folder = platform::signalsafe::openFolder(nativeFolder_.c_str());
        // Unlike makeDumpFileName, an absent folder here means no dump is written at all.
        if (folder < 0) {
            return;  // no folder, no dump
        }
        Core::ScopeExit closeFolder([folder] { platform::signalsafe::closeFolder(folder); });
        char name[kNameCapacity];
        // A clean-up that timed out leaves no dump.
        if (cleanUpAndName(folder, name) != Outcome::Named) {
            return;
        }
        const intptr_t file = platform::signalsafe::createFileReplacing(folder, name);
        if (file < 0) {
            return;
        }
        // The file is closed after the dump is written or on any early exit.
        Core::ScopeExit closeFile([file] { platform::signalsafe::closeFile(file); });
        // The exception details are passed only when pointers is non-null; otherwise the dump is
        // written without them.
        platform::DumpExceptionInformation information{platform::signalsafe::currentThreadId(), pointers, 0};
        miniDumpWriteDump_(platform::kCurrentProcess, platform::signalsafe::currentProcessId(), file,
                           platform::kMiniDumpWithHandleData, pointers != nullptr ? &information : nullptr, nullptr,
                           nullptr);
    } catch (...) {
        // A crash whose dump cannot be written leaves no dump.
    }
}

}  // namespace Qel::OS::Win32::Forensic
