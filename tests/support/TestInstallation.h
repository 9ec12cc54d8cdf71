// A throw-away installation for tests: a fresh temporary folder holding the
// drive root behind "C:\" (with ProgramData, Windows\System32 and the user's
// home), the user temp folder, the runtime folder of kernel objects and the
// desktop, with every TOLVANEST_* folder variable (and HOME) pointed into it
// and the OS profile and COM registry variables unset (their defaults). The
// previous environment comes back and the folder is removed when the object
// goes away, so tests stay hermetic and can run in parallel.
//
// Layout under root():
//   drive_c/                  TOLVANEST_DRIVE ("C:\")
//   drive_c/ProgramData/      TOLVANEST_PROGRAMDATA
//   drive_c/Windows/System32/ TOLVANEST_WINDIR (+ its system folder)
//   drive_c/Users/tester/     HOME (so %HOMEDRIVE%%HOMEPATH% is "C:\Users\tester")
//   temp/                     TOLVANEST_TEMP (0700)
//   runtime/                  TOLVANEST_RUNTIME (0700)
//   desktop/                  TOLVANEST_DESKTOP
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvanest_test {

// Environment variables set or removed for the life of the object; when it
// goes away every variable it changed is put back as it was (in reverse
// order, so a variable changed twice ends as it was before the first change).
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    // Variables changed, with their previous values (nullopt: was not set).
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TestInstallation {
public:
    TestInstallation();
    ~TestInstallation();
    TestInstallation(const TestInstallation&) = delete;
    TestInstallation& operator=(const TestInstallation&) = delete;

    // Native paths of the parts.
    const std::string& root() const { return root_; }
    std::string drive() const { return root_ + "/drive_c"; }
    std::string programData() const { return drive() + "/ProgramData"; }
    std::string windows() const { return drive() + "/Windows"; }
    std::string system32() const { return windows() + "/System32"; }
    std::string home() const { return drive() + "/Users/tester"; }
    std::string temp() const { return root_ + "/temp"; }
    std::string runtime() const { return root_ + "/runtime"; }
    std::string desktop() const { return root_ + "/desktop"; }

    // Native path of a Windows-shaped path of this installation ("C:\x" -> drive()/x).
    std::string native(const std::string& windowsPath) const;

    // Hook for the system libraries the programs load by name ("advapi32.dll",
    // "kernel32.dll", "Dbghelp.dll"): copies every file of the build's system
    // library folder (the compile definition TOLVANEST_TEST_SYSTEM32_DIR of
    // the TestSupport target) into system32(). Returns false when a copy fails;
    // true (and copies nothing) while the build defines no such folder.
    bool installSystemLibraries();

    // Registers COM classes for the programs: writes `text` ("{CLSID}=<library>"
    // lines) into the registry file "<root>/ComRegistry.ini", mode 0600 as the
    // COM layer demands, and points TOLVANEST_COM_REGISTRY at it until the
    // installation goes. Returns the file's native path, or the empty text
    // when it cannot be written.
    std::string writeComRegistry(const std::string& text);

    // Writes a file (binary), creating missing folders above it.
    static bool writeFile(const std::string& nativePath, const std::string& contents);
    // Whole file (binary); empty when it cannot be read.
    static std::string readFile(const std::string& nativePath);
    // The log files of a program in a folder ("<prefix>...log"), one after
    // another in name order; empty when there are none.
    static std::string readLogFiles(const std::string& folder, const std::string& prefix);

private:
    std::string root_;
    ScopedEnvironment environment_;
};

}  // namespace tolvanest_test
