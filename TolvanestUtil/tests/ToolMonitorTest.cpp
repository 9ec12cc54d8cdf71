// The monitor's own build of the text utilities: padLeft with width and fill,
// hexTextToInt without the error word, copies into 512-byte fields, and the
// conversions that follow the program-wide code page.
#include "TolvanestUtil/Tool.h"

#include "TolvanestUtil/tests/FrontLogFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using log_test::FrontLogTest;

namespace {

using Freed = HeapTextFree;
using Text = HeapText;
using WideText = std::unique_ptr<char16_t, Freed>;

std::string str(const Text& text) { return text ? std::string(text.get()) : std::string("(null)"); }

// "中文" in Big5 and in UTF-16.
const char kBig5[] = "\xA4\xA4\xA4\xE5";
const char16_t kWide[] = u"\u4E2D\u6587";

// Restores the program-wide code page after a test that changes it.
class CodePageTest : public FrontLogTest {
protected:
    ~CodePageTest() override { programCodePage.store(65001); }
};

TEST(MonitorTool, PadLeftWithWidthAndFill)
{
    const struct {
        const char* text;
        int width;
        char fill;
        std::string expected;
    } cases[] = {
        {"7", 2, '0', "07"},
        {"12", 2, '0', "12"},
        {"2023", 2, '0', "23"},
        {"", 2, '0', "00"},
        {"abc", 16, ' ', std::string(13, ' ') + "abc"},
        {"abc", 0, ' ', ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(Text(padLeft(c.text, c.width, c.fill))), c.expected) << c.text << '/' << c.width;
    EXPECT_EQ(padLeft(nullptr, 2, '0'), nullptr);
}

TEST(MonitorTool, HexTextToIntLeavesTheErrorWordAlone)
{
    lastConvertError = 4242;
    EXPECT_EQ(hexTextToInt("1F"), 31);
    EXPECT_EQ(hexTextToInt("   "), 0);
    EXPECT_EQ(hexTextToInt("zz"), 0);
    EXPECT_EQ(hexTextToInt("80000000"), 0);
    EXPECT_EQ(hexTextToInt(nullptr), 0);
    EXPECT_EQ(lastConvertError, 4242);
    // textToInt still keeps it.
    textToInt("x", false);
    EXPECT_EQ(lastConvertError, kConvertNotANumber);
}

TEST(MonitorTool, WipeFreeCopiesIntoA512ByteField)
{
    char field[kMonitorFieldSize + 8];
    memset(field, '#', sizeof field);
    copyBoundedWipeFree(field, dupString(std::string(600, 'v').c_str()));
    EXPECT_EQ(std::string(field), std::string(511, 'v'));
    EXPECT_EQ(field[512], '#');
    copyBoundedWipeFree(field, nullptr);
    EXPECT_EQ(std::string(field), std::string(511, 'v'));
}

TEST_F(CodePageTest, ConversionsFollowTheProgramCodePage)
{
    EXPECT_EQ(programCodePage.load(), 65001);
    char16_t wide[] = u"\u4E2D\u6587";
    EXPECT_EQ(str(Text(bstrToUtf8(wide))), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(str(Text(bstrToUtf8(wide, 950))), kBig5);

    programCodePage.store(950);
    EXPECT_EQ(str(Text(bstrToUtf8(wide))), kBig5);
    _bstr_t fromBig5 = utf8ToBstr(kBig5);
    ASSERT_FALSE(!fromBig5);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(fromBig5)), kWide);
    WideText replaced(replaceAllWide(u"\u4E2D\u6587 Version.txt", u"Version", u"DisplayName"));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(std::u16string(replaced.get()), u"\u4E2D\u6587 DisplayName.txt");

    programCodePage.store(65001);
    _bstr_t fromUtf8 = utf8ToBstr("\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(fromUtf8)), kWide);
}

TEST_F(CodePageTest, WideLogValueUsesTheProgramCodePage)
{
    enableLogging("VellacorTolvanestMonitor");
    programCodePage.store(950);
    logNormalWide("Component: ", kWide);
    programCodePage.store(65001);
    logNormalWide("Component: ", kWide);
    EXPECT_EQ(loggedTexts(),
              (std::vector<std::string>{std::string("[VellacorTolvanestMonitor][Normal] Component: ") + kBig5,
                                        "[VellacorTolvanestMonitor][Normal] Component: \xE4\xB8\xAD\xE6\x96\x87"}));
}

}  // namespace
