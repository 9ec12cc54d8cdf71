// The throw-away test installation (see TestInstallation.h).
#include "tests/support/TestInstallation.h"

#include "Platform/FileSystem.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvanest_test {

namespace fs = std::filesystem;

TestInstallation::TestInstallation()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path. mkdtemp fills in the XXXXXX in place and
    // makes the folder 0700, or the constructor throws.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/tolvanest-inst-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary installation folder");
    root_ = pattern;

    for (const std::string& folder : {programData(), system32(), home(), desktop()})
        fs::create_directories(folder);
    // chmod sets these two folders to 0700 whatever the umask left.
    for (const std::string& folder : {temp(), runtime()}) {
        fs::create_directories(folder);
        chmod(folder.c_str(), 0700);
    }

    // The variables are set through environment_, so each one returns to its earlier value, or is
    // unset again, when the installation goes.
    environment_.set("TOLVANEST_DRIVE", drive());
    environment_.set("TOLVANEST_PROGRAMDATA", programData());
    environment_.set("TOLVANEST_WINDIR", windows());
    environment_.set("TOLVANEST_DESKTOP", desktop());
    environment_.set("TOLVANEST_TEMP", temp());
    environment_.set("TOLVANEST_RUNTIME", runtime());
    environment_.set("HOME", home());
    // Derived from HOME unless set: keep them derived.
    environment_.unset("HOMEDRIVE");
    environment_.unset("HOMEPATH");
    // What the platform layer reads besides the folders: the defaults (a
    // Windows 10 64-bit profile, the program folder's COM registry), whatever
    // the caller's shell holds.
    environment_.unset("TOLVANEST_OSVERSION");
    environment_.unset("TOLVANEST_COM_REGISTRY");
}

TestInstallation::~TestInstallation()
{
    // Errors are ignored so destruction never throws.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Values are restored in reverse order so the oldest saved value wins. Setting X twice saves
    // [X=orig, X=first], and first is restored before orig.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    unsetenv(name.c_str());
}

void ScopedEnvironment::remember(const std::string& name)
{
    const char* old = std::getenv(name.c_str());
    // nullopt records an unset variable, which the destructor unsets rather than setting it to an
    // empty value.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
}

std::string TestInstallation::native(const std::string& windowsPath) const
{
    std::string out;
    // Returns "" when the platform conversion reports failure.
    if (!platform::toNativePath(windowsPath, out))
        return std::string();
    return out;
}

bool TestInstallation::installSystemLibraries()
{
#ifdef TOLVANEST_TEST_SYSTEM32_DIR
    std::error_code error;
    fs::path from(TOLVANEST_TEST_SYSTEM32_DIR);
    // A build without that folder, or a missing source folder, copies nothing and succeeds.
    // Entries that are not regular files are skipped.
    if (!fs::is_directory(from, error))
        return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        if (!entry.is_regular_file(error))
            continue;
        fs::copy_file(entry.path(), fs::path(system32()) / entry.path().filename(),
                      fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    return !error;
#else
    return true;
#endif
}

std::string TestInstallation::writeComRegistry(const std::string& text)
{
    const std::string path = root_ + "/ComRegistry.ini";
    // On failure nothing is set and "" is returned. On success TOLVANEST_COM_REGISTRY points at
    // the file, overriding the constructor's unset until the installation goes.
    if (!writeFile(path, text) || chmod(path.c_str(), 0600) != 0)
        return std::string();
    environment_.set("TOLVANEST_COM_REGISTRY", path);
    return path;
}

bool TestInstallation::writeFile(const std::string& nativePath, const std::string& contents)
{
    std::error_code ignored;
    // Missing parent folders are created first. The file is truncated and written as raw bytes.
    fs::create_directories(fs::path(nativePath).parent_path(), ignored);
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out << contents;
    return static_cast<bool>(out);
}

std::string TestInstallation::readFile(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives "".
    text << in.rdbuf();
    return text.str();
}

std::string TestInstallation::readLogFiles(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Only names that start with the prefix and end in ".log" are taken. The size check keeps
        // a bare ".log" out.
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
            files.push_back(entry.path().string());
    }
    // Sorting the full paths fixes the order of the joined text, for example "a.1.log" before
    // "a.2.log", whatever the directory order.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files)
        text += readFile(file);
    return text;
}

}  // namespace tolvanest_test
