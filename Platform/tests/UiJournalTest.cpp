// The journal of menus and boxes: values that survive the line format,
// numbering across processes writing at once, the file's protection, and a
// record cut off by a writer.
#include "Platform/UiJournal.h"
#include "Platform/tests/ChildProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace platform;
using platform_test::Child;

// Each test gets its own installation, so the journal under runtime()/ui starts absent and
// numbering starts at 1.
class UiJournalTest : public ::testing::Test {
protected:
    std::string journalPath() const { return installation_.runtime() + "/ui/journal"; }

    tolvanest_test::TestInstallation installation_;
};

TEST_F(UiJournalTest, ValuesComeBackAsWritten)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    // In the escape table, tab, LF, CR and backslash become two-character escapes, and other
    // control bytes become \x followed by two lowercase hex digits. Non-ASCII UTF-8 and '=' pass
    // through unchanged.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\there", "tab\\there"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"back\\slash", "back\\\\slash"},
        {"bell\a del\x7f", "bell\\x07 del\\x7f"},
        {"繁體中文 スクリーンショット", "繁體中文 スクリーンショット"},
        {"=a=b=", "=a=b="},
        {"", ""},
    };
    std::vector<std::pair<std::string, std::string>> fields;
    for (const Case& c : cases) {
        // Each case is checked in both directions, so escaping and unescaping must be exact
        // inverses.
        EXPECT_EQ(escapeUiJournalText(c.text), c.escaped) << c.text;
        EXPECT_EQ(unescapeUiJournalText(c.escaped), c.text) << c.escaped;
        fields.emplace_back("v", c.text);
    }
    // Eight fields all share the key "v". The return value is the record's sequence number, 1 for
    // the first record.
    ASSERT_EQ(appendUiJournal("values", fields), 1u);

    std::vector<UiJournalRecord> records;
    ASSERT_TRUE(readUiJournal(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sequence, 1u);
    EXPECT_EQ(records[0].event, "values");
    EXPECT_EQ(records[0].processId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(records[0].time.size(), 24u);  // 2024-03-07T09:05:03.123Z
    EXPECT_EQ(records[0].time.back(), 'Z');
    // All eight values come back in their written order, including the empty one.
    ASSERT_EQ(records[0].fields.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(records[0].fields[i].second, cases[i].text);
    // With a repeated key, field returns the first value, and an absent key gives an empty string.
    EXPECT_EQ(records[0].field("v"), "plain text");  // the first of the key
    EXPECT_EQ(records[0].field("none"), "");

    // One record is one line, whatever its values hold.
    std::string file = tolvanest_test::TestInstallation::readFile(journalPath());
    // Because escaping removes raw line breaks from values, the whole record takes exactly one
    // newline.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
}

TEST_F(UiJournalTest, BadKeysAreRefusedAndNothingIsWritten)
{
    // Keys that are empty or contain '=', tab, LF or CR are refused. A return of 0 means no record
    // was written, and errno is EINVAL. The same texts are also refused as event names.
    for (const char* key : {"", "a=b", "a\tb", "a\nb", "a\rb"}) {
        EXPECT_EQ(appendUiJournal("event", {{key, "v"}}), 0u) << key;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(appendUiJournal(key, {}), 0u) << key;
    }
    std::vector<UiJournalRecord> records;
    // Reading a journal file that does not exist yet succeeds with no records.
    EXPECT_TRUE(readUiJournal(records));  // not written yet: empty
    EXPECT_TRUE(records.empty());
}

TEST_F(UiJournalTest, ProcessesWritingAtOnceGetOneNumberEach)
{
    constexpr int kProcesses = 4;
    constexpr int kRecords = 50;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<Child>([p] {
            for (int i = 0; i < kRecords; ++i) {
                // A child returns 1 at its first failed append and 0 otherwise, and the parent
                // expects 0 from every join.
                if (appendUiJournal("write", {{"writer", std::to_string(p)}, {"n", std::to_string(i)}}) == 0)
                    return 1;
            }
            return 0;
        }));
    }
    for (auto& child : children)
        EXPECT_EQ(child->join(), 0);

    std::vector<UiJournalRecord> records;
    ASSERT_TRUE(readUiJournal(records));
    ASSERT_EQ(records.size(), static_cast<size_t>(kProcesses * kRecords));
    // Sequences must run 1..200 in file order. nextOfWriter holds the n each writer should show
    // next, so each writer's records must appear in the order they were written.
    std::vector<int> nextOfWriter(kProcesses, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, i + 1);  // in file order, without gaps
        int writer = std::stoi(records[i].field("writer"));
        EXPECT_EQ(std::stoi(records[i].field("n")), nextOfWriter[writer]++);
    }

    // Reading after a number gives only the later records.
    ASSERT_TRUE(readUiJournal(records, 190));
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0].sequence, 191u);
}

TEST_F(UiJournalTest, FileIsPrivateAndNeverWrittenThroughALink)
{
    ASSERT_EQ(appendUiJournal("first", {}), 1u);
    struct stat st {};
    ASSERT_EQ(stat(journalPath().c_str(), &st), 0);
    // The journal is readable and writable by its owner only, and its folder is open to its owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((installation_.runtime() + "/ui").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string target = installation_.root() + "/elsewhere";
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(target, "kept\n"));
    // The journal is replaced by a link to another file. The append must refuse with ELOOP, the
    // read must fail, and the link's target must keep its content.
    ASSERT_EQ(unlink(journalPath().c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), journalPath().c_str()), 0);
    EXPECT_EQ(appendUiJournal("second", {}), 0u);
    EXPECT_EQ(errno, ELOOP);
    std::vector<UiJournalRecord> records;
    EXPECT_FALSE(readUiJournal(records));
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "kept\n");
}

TEST_F(UiJournalTest, CutOffAndForeignLinesAreSkipped)
{
    ASSERT_EQ(appendUiJournal("whole", {{"k", "v"}}), 1u);
    std::string file = tolvanest_test::TestInstallation::readFile(journalPath());
    // These lines are added by hand: free text, a non-numeric sequence, a field without '=', and a
    // last line with no newline at all.
    file += "not a record\n";
    file += "x\t2024\t1\tbad-number\n";
    file += "9\tt\t1\tno-equal\tkey\n";
    file += "10\tt\t1\tcut";  // a writer that died mid-line
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(journalPath(), file));

    std::vector<UiJournalRecord> records;
    ASSERT_TRUE(readUiJournal(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "whole");
    // The numbering goes on from its own count, not from what the file holds,
    // and the cut-off line does not swallow the next record.
    EXPECT_EQ(appendUiJournal("next", {}), 2u);
    ASSERT_TRUE(readUiJournal(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].event, "next");
    EXPECT_EQ(records[1].sequence, 2u);
}

TEST_F(UiJournalTest, WindowHandlesAreSixteenHexDigits)
{
    // A handle is written as 16 lowercase hex digits with leading zeros, and kNoWindow as empty
    // text. Parsing accepts exactly that form: uppercase, a wrong length or a non-hex digit all
    // give kNoWindow.
    EXPECT_EQ(uiJournalWindowText(0x00001234000000abull), "00001234000000ab");
    EXPECT_EQ(uiJournalWindowText(kNoWindow), "");
    EXPECT_EQ(uiJournalWindowOf("00001234000000ab"), 0x00001234000000abull);
    for (const char* bad : {"", "1234", "00001234000000AB", "00001234000000ag", "00001234000000abc"})
        EXPECT_EQ(uiJournalWindowOf(bad), kNoWindow) << bad;
}

}  // namespace
