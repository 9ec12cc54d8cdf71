// The allow-list of page origins: which origins a list lets in, how list
// lines are read, and which list files are taken at all.
#include "TolvanestUtil/OriginAllowList.h"

#include "Platform/KnownFolders.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace {

// Holds one line of each kind the reader meets: a whole-line comment, a trailing comment, blanks
// and a CR around a wildcard line, an upper-case host, a bracketed IPv6 host, a written-out
// default port, a blank line, and one line that is no origin.
const char kList[] =
    "# page origins of this installation\n"
    "https://a.example\n"
    "http://b.example:8080   # a development page\n"
    "  https://*.c.example  \r\n"
    "https://D.Example:8443\n"
    "http://[::1]:3000\n"
    "https://e.example:443\n"
    "http://localhost\n"
    "\n"
    "not an origin\n";

// One row of the table below: the origin text a page would send and whether the list must let it
// in.
struct OriginCase {
    const char* origin;
    bool allowed;
};

// The scheme must match exactly, the host without regard to case, and the port after the scheme's
// default is filled in. A "*." entry takes subdomains at any depth, but not the bare domain and
// not a longer name that merely ends the same way.
TEST(OriginAllowList, MatchesSchemeHostAndPortAsAnOriginIsCompared)
{
    const OriginAllowList list = parseOriginAllowList(kList);
    const OriginCase cases[] = {
        {"https://a.example", true},
        {"https://a.example:443", true},  // the default port written out
        {"https://A.EXAMPLE", true},      // hosts without regard to case
        {"HTTPS://a.example", false},     // the scheme exactly
        {"http://a.example", false},
        {"https://a.example:8443", false},
        {"https://x.a.example", false},  // no subdomains without "*."
        {"http://b.example:8080", true},
        {"http://b.example", false},  // port 80 is not 8080
        {"https://b.example:8080", false},
        {"https://x.c.example", true},    // a subdomain
        {"https://y.x.c.example", true},  // a subdomain's subdomain
        {"https://c.example", false},     // not the bare domain
        {"https://xc.example", false},    // not a longer name
        {"https://x.c.example:8443", false},
        {"https://d.example:8443", true},
        {"https://d.example", false},
        {"http://[::1]:3000", true},
        {"http://[::1]", false},
        {"https://e.example", true},  // "e.example:443" in the list
        {"http://localhost", true},
        {"http://localhost:80", true},
        {"http://localhost:8080", false},
        {"https://a.example/", false},  // an origin has no path
        {"https://a.example/page", false},
        {"https://user@a.example", false},
        {"https://a.example?x", false},
        {"https://a.example:0", false},
        {"https://a.example:99999", false},
        {"https://a.example:", false},
        {"https://a.example.", false},
        {" https://a.example", false},
        {"https://*.c.example", false},  // a pattern is no origin
        {"null", false},
        {"", false},
        {"https://", false},
        {"not an origin", false},
    };
    // The origin is streamed with each failure, so a failing row names itself.
    for (const OriginCase& c : cases)
        EXPECT_EQ(originAllowed(list, c.origin), c.allowed) << "\"" << c.origin << "\"";
}

TEST(OriginAllowList, ReadsOneOriginPerLineAndSkipsTheRest)
{
    const OriginAllowList list = parseOriginAllowList(kList);
    // Seven of the ten lines become origins: the comment line and the blank line are skipped
    // silently and are not counted as rejected.
    ASSERT_EQ(list.origins.size(), 7u);
    EXPECT_EQ(list.origins[0].scheme, "https");
    EXPECT_EQ(list.origins[0].host, "a.example");
    // An https line without a port is stored with its default, 443.
    EXPECT_EQ(list.origins[0].port, 443);
    // The wildcard line is stored with its "*." taken off and the flag set instead.
    EXPECT_TRUE(list.origins[2].anySubdomain);
    EXPECT_EQ(list.origins[2].host, "c.example");
    // "D.Example" from the list is stored in lower case.
    EXPECT_EQ(list.origins[3].host, "d.example");
    ASSERT_EQ(list.rejectedLines.size(), 1u);
    EXPECT_EQ(list.rejectedLines[0], "not an origin");
}

TEST(OriginAllowList, RejectsLinesThatAreNoOrigin)
{
    // Each line here breaks a different part of the form: the scheme, the "//", a path, a
    // misplaced or bare wildcard, an empty label, a bracket, a port out of range, or a blank
    // inside the host.
    const char* const lines[] = {
        "a.example",           "https:/a.example",    "https://a.example/",      "https://*.",         "https://*",
        "https://a.*.example", "https://*.*.example", "1http://a.example",       "https://a..example", "https://[::1",
        "https://[::1]x",      "https://[xyz]",       "https://a.example:70000", "https://a b.example"};
    for (const char* line : lines) {
        PageOrigin origin;
        // With true as the last argument, each line is refused; the call with false below shows
        // that a scheme other than http and https is then read.
        EXPECT_FALSE(parsePageOrigin(line, origin, true)) << line;
    }
    PageOrigin other;
    ASSERT_TRUE(parsePageOrigin("chrome-extension://abcdef", other, false));
    // The port stays -1 for a scheme that has no default port.
    EXPECT_EQ(other.port, -1) << "a scheme without a default port";
    // The list reader takes such a line too, so a listed extension origin is let in.
    EXPECT_TRUE(originAllowed(parseOriginAllowList("chrome-extension://abcdef\n"), "chrome-extension://abcdef"));
}

TEST(OriginAllowList, AListWithoutOriginsRefusesEverything)
{
    // A default-built list and a list with only a comment and a blank line both let nothing in.
    EXPECT_FALSE(originAllowed(OriginAllowList(), "https://a.example"));
    EXPECT_FALSE(originAllowed(parseOriginAllowList("# only a comment\n\n"), "https://a.example"));
}

// ---- the list file -----------------------------------------------------------------------------

// The clock that paces the looks at the list file, moved by the tests.
int64_t fakeNowNs = 0;
// Installed by SetUp, so the once-a-second pacing of looks at the file follows aSecondLater and
// not the real clock.
int64_t fakeClock() { return fakeNowNs; }
constexpr int64_t kOneSecondNs = 1000000000;

// Each test gets its own folder (inst) and the captured log lines from the fixture base.
class OriginAllowListFileTest : public log_test::FrontLogTest {
protected:
    void SetUp() override
    {
        // Logging is switched on, so logged() has lines to search.
        enableLogging();
        path_ = inst.root() + "/origins.txt";
        // Every test starts with the variable naming a file in its own folder; the third argument
        // replaces any value already set.
        setenv("TOLVANEST_ALLOWED_ORIGINS", path_.c_str(), 1);
        setOriginAllowListClock(fakeClock);
    }
    void TearDown() override
    {
        // The real clock and the unset variable are restored, so later tests see neither.
        setOriginAllowListClock(nullptr);
        unsetenv("TOLVANEST_ALLOWED_ORIGINS");
    }

public:  // for the case tables
    // The default mode lets only the owner write; group or other write makes the list unusable
    // (see the cases further down).
    void writeList(const std::string& text, mode_t mode = 0644) { writeSettings(path_, text, mode); }
    // A second passes: the next check looks at the file again.
    static void aSecondLater() { fakeNowNs += kOneSecondNs; }
    // True if any captured log line contains the piece anywhere in it.
    bool logged(const std::string& piece)
    {
        for (const std::string& line : loggedTexts())
            if (line.find(piece) != std::string::npos)
                return true;
        return false;
    }

    std::string path_;
};

TEST_F(OriginAllowListFileTest, TheVariableNamesTheFileElseTheProgramFolderHoldsIt)
{
    EXPECT_EQ(originAllowListPath(), path_);
    // An empty value counts as no value, and the path falls back to the program folder joined with
    // a backslash.
    setenv("TOLVANEST_ALLOWED_ORIGINS", "", 1);
    EXPECT_EQ(originAllowListPath(), platform::programFolder() + "\\AllowedOrigins.txt");
}

TEST_F(OriginAllowListFileTest, AllowsWhatTheFileLists)
{
    writeList("https://a.example\nbroken line\n");
    EXPECT_TRUE(isOriginAllowed("https://a.example"));
    // Every check logs its decision, and a line the reader skips is logged when the file is read.
    EXPECT_TRUE(logged("Origin allowed: https://a.example"));
    EXPECT_TRUE(logged("Allowed origin line ignored: broken line"));
    EXPECT_FALSE(isOriginAllowed("https://b.example"));
    EXPECT_TRUE(logged("Origin not allowed: https://b.example"));
    // A null and an empty origin are refused.
    EXPECT_FALSE(isOriginAllowed(nullptr));
    EXPECT_FALSE(isOriginAllowed(""));
}

TEST_F(OriginAllowListFileTest, AWindowsShapedPathIsTakenToo)
{
    writeList("https://a.example\n");
    // A drive letter before the path does not stop the file from being found.
    setenv("TOLVANEST_ALLOWED_ORIGINS", ("Z:" + path_).c_str(), 1);
    EXPECT_TRUE(isOriginAllowed("https://a.example"));
}

// The list is kept between requests, and the file is looked at once a second
// at most; any change of the file must show at the next look, also one of
// the same size or of the permissions only.
TEST_F(OriginAllowListFileTest, AChangedFileIsReadAgainAtTheNextLook)
{
    // Setting both stamps an hour back makes the file look long written, so the kept list is
    // trusted until the next look.
    auto settle = [this] {
        // As if written long ago, so the kept list is trusted.
        const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
    };
    writeList("https://a.example\n");
    settle();
    EXPECT_TRUE(isOriginAllowed("https://a.example"));
    // The second call is answered from the kept list.
    EXPECT_TRUE(isOriginAllowed("https://a.example"));

    // Same length, and settle may give it the very same stamp, so neither size nor modification
    // time need show this change.
    writeList("https://b.example\n");  // same size
    settle();
    // No second has passed on the fake clock, so the kept list still answers.
    EXPECT_TRUE(isOriginAllowed("https://a.example")) << "looked at again within the second";
    aSecondLater();
    EXPECT_FALSE(isOriginAllowed("https://a.example"));
    EXPECT_TRUE(isOriginAllowed("https://b.example"));

    // Only the permissions change; write for others makes the file unusable at the next look.
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    aSecondLater();
    EXPECT_FALSE(isOriginAllowed("https://b.example"));
    EXPECT_TRUE(logged("Allowed origin list unusable, every origin is refused: "));

    // A removed file refuses everything too.
    unlink(path_.c_str());
    aSecondLater();
    EXPECT_FALSE(isOriginAllowed("https://b.example"));

    // Written twice within moments (the stamp may not change): a stamp younger
    // than two seconds is not trusted, so the file is read at the next look.
    writeList("https://c.example\n");
    // No settle here: the stamp is fresh, so the file is read again at the next look even if the
    // stamp is unchanged.
    aSecondLater();
    EXPECT_TRUE(isOriginAllowed("https://c.example"));
    writeList("https://d.example\n");
    aSecondLater();
    EXPECT_TRUE(isOriginAllowed("https://d.example"));
}

// Another list named by the variable is taken at once.
TEST_F(OriginAllowListFileTest, AnotherListFileIsTakenAtOnce)
{
    // The first check reads this file; the path then changes without a second passing.
    writeList("https://a.example\n");
    EXPECT_TRUE(isOriginAllowed("https://a.example"));
    const std::string other = inst.root() + "/other-origins.txt";
    writeSettings(other, "https://b.example\n", 0644);
    setenv("TOLVANEST_ALLOWED_ORIGINS", other.c_str(), 1);
    // The new path is read at once, not kept back by the once-a-second pacing.
    EXPECT_TRUE(isOriginAllowed("https://b.example"));
    EXPECT_FALSE(isOriginAllowed("https://a.example"));
}

// One way to spoil the file: a name for failure messages, the step that spoils it, and the log
// text expected.
struct UnusableCase {
    const char* name;
    std::function<void(OriginAllowListFileTest&)> arrange;
    const char* logLine;
};

TEST_F(OriginAllowListFileTest, AnUnusableOrEmptyListRefusesEveryOriginAndSaysSo)
{
    // The cases: no file, an empty file, comments only, write for others, write for the group, a
    // file above 70000 bytes, and a folder in the file's place.
    const UnusableCase cases[] = {
        {"missing", [](OriginAllowListFileTest&) {}, "Allowed origin list unusable, every origin is refused: "},
        {"empty", [](OriginAllowListFileTest& t) { t.writeList(""); },
         "Allowed origin list empty, every origin is refused: "},
        {"comments only", [](OriginAllowListFileTest& t) { t.writeList("# https://a.example\n"); },
         "Allowed origin list empty, every origin is refused: "},
        {"others may write it", [](OriginAllowListFileTest& t) { t.writeList("https://a.example\n", 0666); },
         "Allowed origin list unusable, every origin is refused: "},
        {"its group may write it", [](OriginAllowListFileTest& t) { t.writeList("https://a.example\n", 0664); },
         "Allowed origin list unusable, every origin is refused: "},
        {"too large",
         [](OriginAllowListFileTest& t) { t.writeList("https://a.example\n" + std::string(70000, '#') + "\n"); },
         "Allowed origin list unusable, every origin is refused: "},
        {"a folder", [](OriginAllowListFileTest& t) { mkdir(t.path_.c_str(), 0755); },
         "Allowed origin list unusable, every origin is refused: "},
    };
    // Each case starts with nothing at the path: unlink removes a file, and rmdir removes the
    // folder the last case makes.
    for (const UnusableCase& c : cases) {
        unlink(path_.c_str());
        rmdir(path_.c_str());
        c.arrange(*this);
        // A second passes, so the check looks at the file again rather than keeping the last
        // answer.
        aSecondLater();
        EXPECT_FALSE(isOriginAllowed("https://a.example")) << c.name;
        EXPECT_TRUE(logged(c.logLine)) << c.name;
    }
    // Removes the folder the last case left.
    rmdir(path_.c_str());
}

TEST_F(OriginAllowListFileTest, AListOfAnotherUserIsNotTaken)
{
    // Giving a file away needs root, so other users skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the file to another user";
    writeList("https://a.example\n");
    // Gives the file to another user and group, so the list is taken as not protected.
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(isOriginAllowed("https://a.example"));
    EXPECT_TRUE(logged("not protected (owner or write permission)"));
}

}  // namespace
