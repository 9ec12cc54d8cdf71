// Registered window messages: one number per name in every process, names
// without regard to case, bad names, processes registering at once, and the
// name file's protection.
#include "Platform/RegisteredMessage.h"
#include "Platform/tests/ChildProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace platform;
using platform_test::Child;

class RegisteredMessageTest : public ::testing::Test {
protected:
    // The names file: one registered name per line, in order of registration, so a name's number
    // is kFirstRegisteredMessage plus its line index.
    std::string namesPath() const { return installation_.runtime() + "/messages/registered"; }

    tolvanest_test::TestInstallation installation_;
};

TEST_F(RegisteredMessageTest, OneNumberPerNameWithoutRegardToCase)
{
    // The first name gets kFirstRegisteredMessage, and any spelling that differs only in case gets
    // the same number.
    uint32_t taskbar = registerWindowMessage("TaskbarCreated");
    EXPECT_EQ(taskbar, kFirstRegisteredMessage);
    EXPECT_EQ(registerWindowMessage("TaskbarCreated"), taskbar);
    EXPECT_EQ(registerWindowMessage("taskbarcreated"), taskbar);
    uint32_t other = registerWindowMessage("Other Message");
    EXPECT_EQ(other, kFirstRegisteredMessage + 1);
    // Another process gets the same numbers, and adds after them.
    Child child([taskbar, other] {
        if (registerWindowMessage("TASKBARCREATED") != taskbar || registerWindowMessage("Other Message") != other)
            return 1;
        return registerWindowMessage("Third") == kFirstRegisteredMessage + 2 ? 0 : 2;
    });
    EXPECT_EQ(child.join(), 0);
    // The parent sees the number the child assigned, because numbers come from the shared file
    // rather than from process memory.
    EXPECT_EQ(registerWindowMessage("Third"), kFirstRegisteredMessage + 2);

    struct stat st {};
    ASSERT_EQ(stat(namesPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file keeps the first spelling, TaskbarCreated, and gains no line for later case
    // variants.
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(namesPath()), "TaskbarCreated\nOther Message\nThird\n");
}

TEST_F(RegisteredMessageTest, BadNamesAreRefused)
{
    // Empty names, names with a newline or tab, and names of 256 characters are refused with 0 and
    // EINVAL; 255 characters is the longest accepted.
    const std::string tooLong(256, 'x');
    for (const std::string& name : {std::string(), std::string("two\nlines"), std::string("tab\t"), tooLong}) {
        EXPECT_EQ(registerWindowMessage(name), 0u) << name;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_NE(registerWindowMessage(std::string(255, 'x')), 0u);
}

TEST_F(RegisteredMessageTest, ProcessesRegisteringAtOnceAgree)
{
    constexpr int kProcesses = 4;
    constexpr int kNames = 40;
    // Each process registers every name, starting at a different one, and
    // writes down the numbers it got.
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
        std::string out = installation_.root() + "/numbers" + std::to_string(p);
        children.push_back(std::make_unique<Child>([p, out] {
            std::string numbers;
            for (int i = 0; i < kNames; ++i) {
                // Process p starts at name p*10 and wraps, for example p=3 and i=15 give 45 % 40 =
                // 5, so the processes race on different names first.
                int n = (i + p * 10) % kNames;
                uint32_t number = registerWindowMessage("Name" + std::to_string(n));
                if (number == 0)
                    return 1;
                numbers += std::to_string(n) + "=" + std::to_string(number) + "\n";
            }
            return tolvanest_test::TestInstallation::writeFile(out, numbers) ? 0 : 2;
        }));
    }
    for (auto& child : children)
        EXPECT_EQ(child->join(), 0);

    // numberOf[n] keeps the first number any process reported for name n, and every later report
    // must match it.
    std::vector<uint32_t> numberOf(kNames, 0);
    for (int p = 0; p < kProcesses; ++p) {
        std::string numbers =
            tolvanest_test::TestInstallation::readFile(installation_.root() + "/numbers" + std::to_string(p));
        size_t start = 0;
        int lines = 0;
        while (start < numbers.size()) {
            size_t end = numbers.find('\n', start);
            std::string line = numbers.substr(start, end - start);
            // Each line is "n=number"; the part before '=' indexes numberOf and the part after is
            // the number.
            int n = std::stoi(line.substr(0, line.find('=')));
            uint32_t number = static_cast<uint32_t>(std::stoul(line.substr(line.find('=') + 1)));
            if (numberOf[n] == 0)
                numberOf[n] = number;
            EXPECT_EQ(number, numberOf[n]) << "Name" << n << " in process " << p;
            ++lines;
            start = end + 1;
        }
        EXPECT_EQ(lines, kNames);
    }
    // 40 distinct numbers whose lowest is kFirstRegisteredMessage and highest
    // kFirstRegisteredMessage + 39 fill the range with no gaps.
    std::set<uint32_t> distinct(numberOf.begin(), numberOf.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
    EXPECT_EQ(*distinct.begin(), kFirstRegisteredMessage);
    EXPECT_EQ(*distinct.rbegin(), kFirstRegisteredMessage + kNames - 1);
}

TEST_F(RegisteredMessageTest, LinkedOrCutOffNameFiles)
{
    ASSERT_NE(registerWindowMessage("First"), 0u);
    // A line cut off by a writer that died is taken over by the next name.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(namesPath(), "First\nSeco"));
    EXPECT_EQ(registerWindowMessage("Second"), kFirstRegisteredMessage + 1);
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(namesPath()), "First\nSecond\n");

    // The file is never used through a link.
    std::string target = installation_.root() + "/elsewhere";
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(target, "kept\n"));
    ASSERT_EQ(unlink(namesPath().c_str()), 0);
    // With the names file replaced by a link, registration fails with ELOOP and leaves the link's
    // target unchanged.
    ASSERT_EQ(symlink(target.c_str(), namesPath().c_str()), 0);
    EXPECT_EQ(registerWindowMessage("Third"), 0u);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "kept\n");
}

}  // namespace
