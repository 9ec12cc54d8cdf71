// Known folders: each override, the defaults and their privacy checks, the
// program folder, and the expansion of Windows environment references.
#include "Platform/KnownFolders.h"

#include "Platform/FileSystem.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

using tolvanest_test::TestInstallation;

namespace {

std::string windowsShaped(std::string native)
{
    for (char& c : native)
        if (c == '/')
            c = '\\';
    return "Z:" + native;
}

// Uses lstat, so for a link it reports the link's own bits rather than the target's. A missing
// path gives 0, which never equals an expected 0700, so that check fails.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

class KnownFoldersTest : public ::testing::Test {
protected:
    // Sets (or with null unsets) a variable for this test only.
    void setVariable(const char* name, const char* value)
    {
        // The old value is copied into a std::string before setenv or unsetenv runs, because those
        // calls may overwrite what getenv's pointer points at.
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void TearDown() override
    {
        // Restores in reverse order, so a variable changed twice ends at the value it had before
        // the first change. For example, XDG_DATA_HOME saved as [original, data] is set back to
        // data and then to the original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

    struct Saved {
        std::string name, value;
        bool wasSet;
    };
    std::vector<Saved> saved_;
    TestInstallation inst;
};

// Folders on the drive are reported as "C:\\..." paths. The desktop and temp folders, set outside
// it, come back Z:-shaped, and the temp folder also has a trailing backslash. The drive root and
// runtime folder are native paths.
TEST_F(KnownFoldersTest, OverridesPlaceEveryFolder)
{
    EXPECT_EQ(platform::driveRoot(), inst.drive());
    EXPECT_EQ(platform::programDataFolder(), "C:\\ProgramData");
    EXPECT_EQ(platform::windowsFolder(), "C:\\Windows");
    EXPECT_EQ(platform::systemFolder(), "C:\\Windows\\System32");
    EXPECT_EQ(platform::homeFolder(), "C:\\Users\\tester");
    EXPECT_EQ(platform::desktopFolder(), windowsShaped(inst.desktop()));
    EXPECT_EQ(platform::tempFolder(), windowsShaped(inst.temp()) + "\\");
    EXPECT_EQ(platform::runtimeFolder(), inst.runtime());
}

TEST_F(KnownFoldersTest, MissingOverrideFoldersAreCreated)
{
    const std::string base = inst.root() + "/fresh";
    setVariable("TOLVANEST_DRIVE", (base + "/drive").c_str());
    setVariable("TOLVANEST_PROGRAMDATA", nullptr);
    setVariable("TOLVANEST_WINDIR", nullptr);
    setVariable("TOLVANEST_TEMP", (base + "/temp/").c_str());
    setVariable("TOLVANEST_RUNTIME", (base + "/run").c_str());

    EXPECT_EQ(platform::driveRoot(), base + "/drive");
    EXPECT_EQ(modeOf(base + "/drive"), 0700u);
    // TOLVANEST_PROGRAMDATA is unset, yet the folder is still "C:\\ProgramData" and is created on
    // the new drive.
    EXPECT_EQ(platform::programDataFolder(), "C:\\ProgramData");
    EXPECT_EQ(platform::queryPath("C:\\ProgramData"), platform::PathState::Exists);
    EXPECT_EQ(platform::tempFolder(), windowsShaped(base + "/temp") + "\\");
    EXPECT_EQ(modeOf(base + "/temp"), 0700u);
    EXPECT_EQ(platform::runtimeFolder(), base + "/run");
    EXPECT_EQ(modeOf(base + "/run"), 0700u);
    // The Windows folder is only named, not made.
    EXPECT_EQ(platform::windowsFolder(), "C:\\Windows");
    EXPECT_EQ(platform::queryPath("C:\\Windows"), platform::PathState::NotFound);
}

TEST_F(KnownFoldersTest, RelativeOverridesAreRefused)
{
    setVariable("TOLVANEST_TEMP", "relative/temp");
    errno = 0;
    EXPECT_EQ(platform::tempFolder(), "");
    EXPECT_EQ(errno, EINVAL);
    // A relative drive override also makes the ProgramData folder fail, because that folder lies
    // on the drive.
    setVariable("TOLVANEST_DRIVE", "drive");
    setVariable("TOLVANEST_PROGRAMDATA", nullptr);
    EXPECT_EQ(platform::driveRoot(), "");
    EXPECT_EQ(platform::programDataFolder(), "");
}

TEST_F(KnownFoldersTest, DefaultsUnderXdgFolders)
{
    const std::string data = inst.root() + "/xdgdata";
    const std::string run = inst.root() + "/xdgrun";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    for (const char* name : {"TOLVANEST_DRIVE", "TOLVANEST_PROGRAMDATA", "TOLVANEST_WINDIR", "TOLVANEST_DESKTOP",
                             "TOLVANEST_TEMP", "TOLVANEST_RUNTIME"})
        setVariable(name, nullptr);
    setVariable("XDG_DATA_HOME", data.c_str());
    setVariable("XDG_RUNTIME_DIR", run.c_str());
    setVariable("XDG_DESKTOP_DIR", (inst.root() + "/xdgdesk").c_str());

    // With no overrides, the drive is XDG_DATA_HOME/tolvanest/drive_c, the runtime folder is
    // XDG_RUNTIME_DIR/tolvanest, and the temp folder is that runtime folder's "temp" subfolder.
    EXPECT_EQ(platform::driveRoot(), data + "/tolvanest/drive_c");
    EXPECT_EQ(modeOf(data + "/tolvanest/drive_c"), 0700u);
    EXPECT_EQ(platform::programDataFolder(), "C:\\ProgramData");
    EXPECT_EQ(platform::windowsFolder(), "C:\\Windows");
    EXPECT_EQ(platform::desktopFolder(), windowsShaped(inst.root() + "/xdgdesk"));
    EXPECT_EQ(platform::runtimeFolder(), run + "/tolvanest");
    EXPECT_EQ(modeOf(run + "/tolvanest"), 0700u);
    EXPECT_EQ(platform::tempFolder(), windowsShaped(run + "/tolvanest/temp") + "\\");
    EXPECT_EQ(modeOf(run + "/tolvanest/temp"), 0700u);

    // Without XDG_DATA_HOME the data home is ~/.local/share; without
    // XDG_DESKTOP_DIR the desktop is ~/Desktop.
    setVariable("XDG_DATA_HOME", nullptr);
    setVariable("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(platform::driveRoot(), inst.home() + "/.local/share/tolvanest/drive_c");
    EXPECT_EQ(platform::desktopFolder(), windowsShaped(inst.home() + "/Desktop"));
}

TEST_F(KnownFoldersTest, DefaultPerUserFoldersMustBePrivate)
{
    const std::string run = inst.root() + "/xdgrun";
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    setVariable("TOLVANEST_RUNTIME", nullptr);
    setVariable("TOLVANEST_TEMP", nullptr);
    setVariable("XDG_RUNTIME_DIR", run.c_str());

    // A default folder of ours that is too open is narrowed to 0700.
    ASSERT_EQ(mkdir((run + "/tolvanest").c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so chmod is what really makes the folder 0777 before
    // the layer has to narrow it.
    chmod((run + "/tolvanest").c_str(), 0777);
    EXPECT_EQ(platform::runtimeFolder(), run + "/tolvanest");
    EXPECT_EQ(modeOf(run + "/tolvanest"), 0700u);

    // A link planted at the default place is not used.
    ASSERT_EQ(rmdir((run + "/tolvanest").c_str()), 0);
    ASSERT_EQ(mkdir((inst.root() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((inst.root() + "/elsewhere").c_str(), (run + "/tolvanest").c_str()), 0);
    errno = 0;
    // A planted link gives an empty result with EACCES. The default temp folder lies under the
    // runtime folder, so it fails as well.
    EXPECT_EQ(platform::runtimeFolder(), "");
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(platform::tempFolder(), "");
}

TEST_F(KnownFoldersTest, DefaultDriveRootMustBePrivate)
{
    setVariable("TOLVANEST_DRIVE", nullptr);
    setVariable("XDG_DATA_HOME", (inst.root() + "/xdgdata").c_str());
    const std::string drive = inst.root() + "/xdgdata/tolvanest/drive_c";

    // Made 0700 when missing, used as it is while it stays so.
    EXPECT_EQ(platform::driveRoot(), drive);
    EXPECT_EQ(modeOf(drive), 0700u);
    EXPECT_EQ(platform::driveRoot(), drive);

    // Opened up meanwhile: narrowed to 0700 again on the next use.
    ASSERT_EQ(chmod(drive.c_str(), 0755), 0);
    EXPECT_EQ(platform::driveRoot(), drive);
    EXPECT_EQ(modeOf(drive), 0700u);

    // A link planted in its place is not used, and no path maps onto it.
    ASSERT_EQ(rmdir(drive.c_str()), 0);
    ASSERT_EQ(mkdir((inst.root() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((inst.root() + "/elsewhere").c_str(), drive.c_str()), 0);
    EXPECT_EQ(platform::driveRoot(), "");
    std::string native;
    // Once the drive root is refused, C: paths no longer map to native paths at all.
    EXPECT_FALSE(platform::toNativePath("C:\\Tolvanest\\AllowedOrigins.txt", native));
}

TEST_F(KnownFoldersTest, FallbackUnderTmpWithoutRuntimeDirectory)
{
    setVariable("TOLVANEST_RUNTIME", nullptr);
    setVariable("TOLVANEST_TEMP", nullptr);
    setVariable("XDG_RUNTIME_DIR", nullptr);
    // When XDG_RUNTIME_DIR is unset, the base falls back to a folder per effective user. For euid
    // 1000 that is /tmp/tolvanest-1000: temp is the base itself (Z:\\tmp\\tolvanest-1000\\) and
    // runtime is its "runtime" subfolder.
    const std::string base = "/tmp/tolvanest-" + std::to_string(geteuid());
    EXPECT_EQ(platform::tempFolder(), windowsShaped(base) + "\\");
    EXPECT_EQ(platform::runtimeFolder(), base + "/runtime");
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base + "/runtime"), 0700u);
}

TEST_F(KnownFoldersTest, ProgramFolderIsTheExecutablesFolder)
{
    char buffer[PATH_MAX];
    // readlink does not add a terminating null, so the string is built from the n bytes it
    // returned.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    std::string exe(buffer, static_cast<size_t>(n));
    EXPECT_EQ(platform::programFilePath(), windowsShaped(exe));
    // The program folder is the executable's path cut at its last '/'. For example,
    // "/opt/t/bin/run" gives "Z:\\opt\\t\\bin".
    EXPECT_EQ(platform::programFolder(), windowsShaped(exe.substr(0, exe.rfind('/'))));
}

TEST_F(KnownFoldersTest, EnvironmentReferencesExpand)
{
    setVariable("TOLVANEST_TEST_WORD", "word");
    const struct {
        const char* text;
        std::string expanded;
    } cases[] = {
        {"%HOMEDRIVE%%HOMEPATH%\\VellacorTolvanest.ini", "C:\\Users\\tester\\VellacorTolvanest.ini"},
        {"%HOMEDRIVE%\\tmp\\x.ini", "C:\\tmp\\x.ini"},
        {"%homedrive%", "C:"},
        {"%USERPROFILE%", "C:\\Users\\tester"},
        {"%windir%\\System32", "C:\\Windows\\System32"},
        {"%SystemRoot%", "C:\\Windows"},
        {"%ProgramData%", "C:\\ProgramData"},
        {"%TEMP%", windowsShaped(inst.temp())},
        {"%TOLVANEST_TEST_WORD%s", "words"},
        {"%TOLVANEST_NOT_SET%", "%TOLVANEST_NOT_SET%"},
        {"%TOLVANEST_NOT_SET%%HOMEDRIVE%", "%TOLVANEST_NOT_SET%C:"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::expandEnvironmentText(c.text), c.expanded) << c.text;
}

TEST_F(KnownFoldersTest, HomeOutsideTheDriveAndSetHomeVariables)
{
    setVariable("HOME", "/srv/someone");
    // With HOME outside the drive, HOMEDRIVE expands to "Z:" and HOMEPATH to the rest of the path
    // in backslash form.
    EXPECT_EQ(platform::expandEnvironmentText("%HOMEDRIVE%%HOMEPATH%"), "Z:\\srv\\someone");
    EXPECT_EQ(platform::expandEnvironmentText("%HOMEDRIVE%\\tmp\\"), "Z:\\tmp\\");

    // Once HOMEDRIVE and HOMEPATH are set, their values are used instead of being derived from
    // HOME.
    setVariable("HOMEDRIVE", "C:");
    setVariable("HOMEPATH", "\\Profiles\\me");
    EXPECT_EQ(platform::expandEnvironmentText("%HOMEDRIVE%%HOMEPATH%"), "C:\\Profiles\\me");

    std::string value;
    // Lookup ignores case, so "homepath" finds HOMEPATH.
    EXPECT_TRUE(platform::environmentValue("homepath", value));
    EXPECT_EQ(value, "\\Profiles\\me");
    EXPECT_FALSE(platform::environmentValue("TOLVANEST_NOT_SET", value));
}

}  // namespace

TEST_F(KnownFoldersTest, RuntimeFolderOfAnEnvironmentFollowsTheSameRule)
{
    const std::string tmp = "/tmp/tolvanest-" + std::to_string(geteuid()) + "/runtime";
    const struct {
        const char* runtime;
        const char* xdg;
        std::string expected;
    } cases[] = {
        {"/srv/run/", "/run/user/7", "/srv/run"},
        {"/srv/run", nullptr, "/srv/run"},
        {"relative", "/run/user/7", ""},
        {"", "/run/user/7", "/run/user/7/tolvanest"},
        {nullptr, "/run/user/7", "/run/user/7/tolvanest"},
        {nullptr, "relative", tmp},
        {nullptr, nullptr, tmp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::runtimeFolderOf(c.runtime, c.xdg), c.expected)
            << (c.runtime ? c.runtime : "(unset)") << " " << (c.xdg ? c.xdg : "(unset)");

    // The folder the layer uses is the one the rule gives for this process.
    const std::string run = inst.root() + "/xdgrun";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    setVariable("XDG_RUNTIME_DIR", run.c_str());
    // TOLVANEST_RUNTIME still has whatever value it has at this point, so the rule is checked with
    // the override in place first, then after it is removed.
    EXPECT_EQ(platform::runtimeFolder(), platform::runtimeFolderOf(getenv("TOLVANEST_RUNTIME"), run.c_str()));
    setVariable("TOLVANEST_RUNTIME", nullptr);
    EXPECT_EQ(platform::runtimeFolder(), platform::runtimeFolderOf(nullptr, run.c_str()));
}
