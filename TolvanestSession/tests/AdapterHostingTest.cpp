// Adapter hosting: name sanitising, the session copy and the fall-back to
// the installed file (shared by the sessions that use it), eviction of the
// oldest session, libraries that cannot be loaded or bound, the adapters'
// odd handshake answers (through fake adapter libraries), and the text an
// adapter with only callMethod receives.
#include "TolvanestSession/tests/SessionTestSupport.h"

#include "Platform/WideText.h"
#include "TolvanestSession/AdapterHosting.h"
#include "TolvanestUtil/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace session_test {
namespace {

namespace fs = std::filesystem;

// The service version that every successful opening reports as "ServerVersion".
constexpr char kServer[] = "1.0.23.0510";

// Builds the reply of a successful opening, with the server and adapter versions plus any extra
// fields such as "result".
Reply opened(Reply extra = {})
{
    Reply reply = {{"ServerVersion", kServer}, {"LibVersion", kAdapterVersion}};
    reply.insert(extra.begin(), extra.end());
    return reply;
}

// ---- sanitising ---------------------------------------------------------------------------------

struct NameCase {
    const char* input;
    const char* output;
};

// Lets gtest show the input name in failure messages.
void PrintTo(const NameCase& name, std::ostream* out) { *out << '"' << name.input << '"'; }

class SanitizeTest : public ::testing::TestWithParam<NameCase> {};

// The buffer is filled with 'X' past the copied text, so the loop proves the function zero-fills
// every byte after the result. The cases show "/", ":" and the other listed characters removed,
// and a result of exactly ".." emptied, as in "..", while "..\\Windows" keeps its dots
// ("..Windows").
TEST_P(SanitizeTest, DropsTheTwelveCharactersAndTwoDots)
{
    char buffer[64];
    std::memset(buffer, 'X', sizeof buffer);
    std::strcpy(buffer, GetParam().input);
    sanitizeNameComponent(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, GetParam().output);
    for (size_t i = std::strlen(buffer); i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '\0') << "the rest is zero-filled, at " << i;
}

INSTANTIATE_TEST_SUITE_P(Session, SanitizeTest,
                         ::testing::Values(NameCase{"..\\Windows", "..Windows"}, NameCase{"..", ""},
                                           NameCase{"a/b:c", "abc"}, NameCase{".", "."}, NameCase{"...", "..."},
                                           NameCase{"\"<>:/\\|?*;&$", ""},
                                           NameCase{"a\"b<c>d|e?f*g;h&i$j", "abcdefghij"}, NameCase{"./..", "..."},
                                           NameCase{"Qel", "Qel"}, NameCase{"", ""}));

TEST(SanitizeBoundTest, StopsAtTheBufferSizeAndStaysTerminated)
{
    // No terminator within 4 bytes. The last byte is forced to 0, so the name read is "abc".
    char buffer[4] = {'a', 'b', 'c', 'd'};  // no terminator within the size
    sanitizeNameComponent(buffer, sizeof buffer);
    EXPECT_EQ(buffer[3], '\0');
    EXPECT_STREQ(buffer, "abc");
    // ":" is dropped, which leaves exactly "..", and that is emptied too.
    char dots[3] = {'.', '.', ':'};
    sanitizeNameComponent(dots, sizeof dots);
    EXPECT_STREQ(dots, "");
}

// ---- the text for an adapter with only callMethod ------------------------------------------------

TEST(FlatTextTest, MapIsWrittenAsAFlatObjectThatParsesBack)
{
    // A zeroed map filled with setJsonValue and later released with freeJsonMap.
    TolvanestJson* map = static_cast<TolvanestJson*>(calloc(1, sizeof(TolvanestJson)));
    ASSERT_NE(map, nullptr);
    setJsonValue(map, "functionname", "Tolvanest_Unlock");
    // The embedded quotes check that the flat text escapes them and still parses back to the same
    // fields.
    setJsonValue(map, "url", "https://a.example/\"quoted\"");
    setJsonValue(map, "TolvanestFunctionIndex", "-2");
    char* text = jsonMapToFlatText(map);
    ASSERT_NE(text, nullptr);
    TolvanestJson* back = parseJsonMap(text);
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(replyOf(back), replyOf(map)) << text;
    freeJsonMap(back);
    free(text);
    freeJsonMap(map);
}

// ---- the session copy -----------------------------------------------------------------------------

TEST_F(SessionTest, SessionLoadsItsOwnCopyAndDeletesItOnRelease)
{
    // Two sessions take slots 0 and 1. Each loads its own copy, so their module handles differ.
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "a"}})).reply, opened({{"result", "0"}}));
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "b"}})).reply, opened({{"result", "0"}}));
    EXPECT_TRUE(sessionTable.slots[0].loadedCopy);
    EXPECT_TRUE(fs::exists(sessionCopy(0)));
    EXPECT_TRUE(fs::exists(sessionCopy(1)));
    EXPECT_NE(sessionTable.slots[0].module, sessionTable.slots[1].module) << "copies never share";

    std::string loaded;
    platform::utf16ToUtf8(sessionTable.slots[0].dllPath, loaded);
    // The copy sits in the slot's folder "<data>\Tempfile\Session_0" under the adapter's own file
    // name.
    EXPECT_EQ(loaded, "C:\\ProgramData\\VellacorTolvanestMain\\Tempfile\\Session_0\\VellacorCAPIATLAdapter.dll");

    // Releasing replies with no fields. It deletes only that slot's copy, never the installed
    // file, and marks the slot free again with age -1.
    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestRelease"}, {"SessionId", "a"}}).reply, Reply{});
    EXPECT_FALSE(fs::exists(sessionCopy(0)));
    EXPECT_TRUE(fs::exists(sessionCopy(1)));
    EXPECT_TRUE(fs::exists(installedAdapter()));
    EXPECT_EQ(sessionTable.slots[0].module, nullptr);
    EXPECT_EQ(sessionTable.SessionAgeTable[0], -1);
}

TEST_F(SessionTest, TableSpellingNamesTheFiles)
{
    // The request spells the location in other letter cases; the files are the table's.
    ASSERT_EQ(
        dispatch(opening("Echo", {{"SessionId", "s"}, {"LibDir", "QEL"}, {"ComName", "VELLACORCAPIATLADAPTER"}})).reply,
        opened({{"result", "0"}}));
    // The request's LibDir and ComName differ only in case. The copy still loads and the slot
    // keeps the table's spelling of the adapter name.
    EXPECT_TRUE(sessionTable.slots[0].loadedCopy);
    EXPECT_STREQ(sessionTable.slots[0].adapterName, "VellacorCAPIATLAdapter");
}

TEST_F(SessionTest, ExistingCopyMakesTheSessionUseTheInstalledFile)
{
    // A file already at the copy's path is neither overwritten nor used. The session loads the
    // installed file, and the file found there is left unchanged by the release.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(sessionCopy(0), "someone else's file"));
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "f"}})).reply, opened({{"result", "0"}}));
    EXPECT_FALSE(sessionTable.slots[0].loadedCopy);
    std::string loaded;
    platform::utf16ToUtf8(sessionTable.slots[0].dllPath, loaded);
    EXPECT_EQ(loaded, "C:\\Tolvanest\\Qel\\VellacorCAPIATLAdapter.dll");
    EXPECT_EQ(
        dispatch({{"FunctionName", "CAPICertGetSerialNumber"}, {"SessionId", "f"}, {"strCert", "x"}, {"iFlags", "2"}})
            .reply,
        (Reply{{"result", "CAPICertGetSerialNumber(x,2)"}}));

    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestRelease"}, {"SessionId", "f"}}).reply, Reply{});
    EXPECT_TRUE(fs::exists(installedAdapter())) << "the installed file is never deleted";
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(sessionCopy(0)), "someone else's file");
}

// The copy is made but cannot be loaded (the adapter needs a library that is
// found only beside the installed file): the installed file serves the session,
// and the unusable copy is deleted so the slot's next session copies again.
class BesideAdapterTest : public SessionTest {
protected:
    // This adapter loads only with its neighbouring library beside it. SetUp puts that library
    // next to the installed file alone, so the copy in the session folder cannot load.
    std::string adapterLibrary() const override { return FAKE_ADAPTER_BESIDE; }
    void SetUp() override
    {
        SessionTest::SetUp();
        const fs::path neighbour(FAKE_ADAPTER_NEIGHBOUR);
        fs::copy_file(neighbour, programFolder() + "/Qel/" + neighbour.filename().string(),
                      fs::copy_options::overwrite_existing);
        enableLogging("TolvanestSession");
    }
    // True when any logged text contains piece.
    bool logged(const std::string& piece)
    {
        for (const std::string& text : loggedTexts())
            if (text.find(piece) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(BesideAdapterTest, CopyThatCannotBeLoadedFallsBackToTheInstalledFile)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "beside"}})).reply, opened({{"result", "0"}}));
    // The log shows the copy being made, failing to load, and the installed file loading in its
    // place.
    EXPECT_TRUE(logged("Copy adapter state: Success"));
    EXPECT_TRUE(logged("Copied adapter: Inactive"));
    EXPECT_TRUE(logged("Origin adapter: Active"));
    EXPECT_FALSE(sessionTable.slots[0].loadedCopy);
    EXPECT_FALSE(fs::exists(sessionCopy(0))) << "the copy that did not load is deleted";
    std::string loaded;
    platform::utf16ToUtf8(sessionTable.slots[0].dllPath, loaded);
    EXPECT_EQ(loaded, "C:\\Tolvanest\\Qel\\VellacorCAPIATLAdapter.dll");
    EXPECT_EQ(dispatch({{"FunctionName", "Call"}, {"SessionId", "beside"}}).reply, (Reply{{"result", "fake:Call:1"}}));

    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestRelease"}, {"SessionId", "beside"}}).reply, Reply{});
    EXPECT_EQ(liveSessions(), 0);
    // Exactly one release handshake is sent to the adapter.
    EXPECT_EQ(journalLines("Tolvanest_Release").size(), 1u);
    EXPECT_TRUE(fs::exists(installedAdapter())) << "the installed file is never deleted";

    // The slot's next session makes its own copy again; with the library it
    // needs beside it this time, the copy loads.
    const fs::path neighbour(FAKE_ADAPTER_NEIGHBOUR);
    // Placing the library in the slot's folder lets the next copy load.
    fs::copy_file(neighbour, sessionFolder(0) + "/" + neighbour.filename().string());
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "again"}})).reply, opened({{"result", "0"}}));
    EXPECT_FALSE(logged("Copy adapter state: Fail"));
    EXPECT_TRUE(sessionTable.slots[0].loadedCopy);
    EXPECT_TRUE(fs::exists(sessionCopy(0)));
}

TEST_F(SessionTest, NothingToLoadIsRefusedWith61902)
{
    fs::remove(installedAdapter());
    Dispatched out = dispatch(opening("Echo"));
    // With no installed adapter there is nothing to copy or load. The opening is refused with
    // 61902 and the slot stays free.
    EXPECT_EQ(out.reply, (Reply{{"result", "61902"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_EQ(sessionTable.SessionAgeTable[0], -1);
}

TEST_F(SessionTest, ComponentThatCannotBeCreatedRefusesTheUnlock)
{
    // Makes creating the adapter's component fail. The refusal is 61905, and the copy already made
    // is deleted with the session.
    env.set("TOLVANEST_STANDIN_FAIL_CREATE", "create");
    Dispatched out = dispatch(opening("Echo"));
    EXPECT_EQ(out.reply, (Reply{{"result", "61905"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_FALSE(fs::exists(sessionCopy(0)));
}

TEST_F(SessionTest, ThirtyThirdSessionEvictsTheFirstOpened)
{
    // Zero-padded ids, "session-00" to "session-32".
    auto id = [](int n) { return "session-" + std::string(n < 10 ? "0" : "") + std::to_string(n); };
    for (int n = 0; n < kSessionSlotCount; ++n)
        ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", id(n)}})).reply, opened({{"result", "0"}})) << n;
    EXPECT_EQ(liveSessions(), 32);
    // Using the first one again does not make it younger.
    ASSERT_EQ(dispatch({{"FunctionName", "Echo"}, {"SessionId", id(0)}}).reply, opened({{"result", "0"}}));
    EXPECT_EQ(findOldestSession(), slotOf(id(0)));

    // The 33rd opening finds no free slot. It evicts the session with the smallest age, id(0) in
    // slot 0, and takes that slot.
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", id(32)}})).reply, opened({{"result", "0"}}));
    EXPECT_EQ(liveSessions(), 32);
    EXPECT_EQ(slotOf(id(0)), -1);
    EXPECT_EQ(slotOf(id(32)), 0);
    // The evicted copy was deleted, so the new session could make its own.
    EXPECT_TRUE(sessionTable.slots[0].loadedCopy);
    EXPECT_EQ(findOldestSession(), slotOf(id(1)));
    // Ages come from a running load counter. The new session's age is one more than id(31)'s, and
    // the counter already holds the next age to hand out.
    EXPECT_EQ(sessionTable.SessionAgeTable[0], sessionTable.SessionAgeTable[slotOf(id(31))] + 1);
    EXPECT_EQ(static_cast<uint64_t>(sessionTable.SessionAgeTable[0]) + 1, sessionTable.sessionLoadCounter);
}

// Ages are compared as unsigned values, so -1, the mark of a free slot, counts as the largest and
// is picked only when nothing else exists; with every slot free the result is -1. Slots 5 and 9
// both hold 7, and the lower index, 5, wins. -2 as unsigned is also very large and never the
// smallest here.
TEST(FindOldestTest, SmallestAgeAsUnsignedLowerIndexOnTies)
{
    for (int64_t& age : sessionTable.SessionAgeTable)
        age = -1;
    EXPECT_EQ(findOldestSession(), -1);
    sessionTable.SessionAgeTable[5] = 7;
    sessionTable.SessionAgeTable[3] = 9;
    EXPECT_EQ(findOldestSession(), 5);
    sessionTable.SessionAgeTable[9] = 7;
    EXPECT_EQ(findOldestSession(), 5);
    sessionTable.SessionAgeTable[1] = -2;  // as unsigned, the largest
    EXPECT_EQ(findOldestSession(), 5);
    // sessionTable is global, so the free marks are restored for the tests that follow.
    for (int64_t& age : sessionTable.SessionAgeTable)
        age = -1;
}

// ---- fake adapters ------------------------------------------------------------------------------

class FakeAdapterTest : public SessionTest {
protected:
    std::string adapterLibrary() const override { return FAKE_ADAPTER_BOTH; }
};

struct VersionAnswer {
    const char* name;
    const char* answer;  // "<null>": no text at all
    Reply reply;         // of a request without "SessionId"
};

void PrintTo(const VersionAnswer& answer, std::ostream* out) { *out << '"' << answer.answer << '"'; }

class VersionAnswerTest : public FakeAdapterTest, public ::testing::WithParamInterface<VersionAnswer> {};

TEST_P(VersionAnswerTest, DecidesTheSession)
{
    // Sets what the adapter's version handshake answers for this opening.
    env.set("FAKE_ADAPTER_VERSION", GetParam().answer);
    Dispatched out = dispatch(opening("Echo"));
    ASSERT_TRUE(out.replied);
    Reply expected = GetParam().reply;
    // The generated id differs on each run, so the expected value takes the id actually sent once
    // it has been checked for form.
    if (expected.count("SessionID")) {
        EXPECT_TRUE(isGeneratedId(out.reply["SessionID"]));
        expected["SessionID"] = out.reply["SessionID"];
    }
    EXPECT_EQ(out.reply, expected);
    // A session stays open only when the reply's result is "0"; only then do a live session and
    // its copy remain.
    const bool opens = expected.count("result") && expected["result"] == "0";
    EXPECT_EQ(liveSessions(), opens ? 1 : 0);
    EXPECT_EQ(fs::exists(sessionCopy(0)), opens);
    // A refused session is told to release before it is unloaded.
    EXPECT_EQ(journalLines("Tolvanest_Release").size(), opens ? 0u : 1u);
}

// From these cases, answers from 61000 to 61999 are passed on as refusal codes. 62000 is read as a
// version and refused as too old with 61204. Comma-separated and dotted versions both open the
// session.
INSTANTIATE_TEST_SUITE_P(
    Session, VersionAnswerTest,
    ::testing::Values(
        // No version: the reply keeps no result, and not the id of the released session.
        VersionAnswer{"Empty", "", {}}, VersionAnswer{"None", "<null>", {}},
        VersionAnswer{"ComponentCannotBeCreated", "61905", {{"result", "61905"}}},
        VersionAnswer{"LastCode", "61999", {{"result", "61999"}}},
        VersionAnswer{"FirstCode", "61000", {{"result", "61000"}}},
        // Not a code: a version of one piece, which the default "0.0.0.0" does not match.
        VersionAnswer{"AboveTheCodes", "62000", {{"result", "61204"}}},
        VersionAnswer{
            "WithCommas",
            "1,1,20,1105",
            {{"SessionID", "<id>"}, {"ServerVersion", kServer}, {"LibVersion", "1,1,20,1105"}, {"result", "0"}}},
        VersionAnswer{"Dotted",
                      "2.0.0.1",
                      {{"SessionID", "<id>"}, {"ServerVersion", kServer}, {"LibVersion", "2.0.0.1"}, {"result", "0"}}}),
    [](const ::testing::TestParamInfo<VersionAnswer>& info) { return info.param.name; });

TEST_F(FakeAdapterTest, LongVersionIsCutTo63Characters)
{
    // 6 + 70 = 76 characters are answered, and "LibVersion" carries only the first 63.
    env.set("FAKE_ADAPTER_VERSION", "1.2.3." + std::string(70, '4'));
    Dispatched out = dispatch(opening("Echo", {{"SessionId", "v"}}));
    EXPECT_EQ(out.reply["LibVersion"], ("1.2.3." + std::string(70, '4')).substr(0, 63));
}

TEST_F(FakeAdapterTest, RefusedUnlockRepliesTheAnswerWithoutTheGeneratedId)
{
    // An unlock answered with 61012 passes that code on. A null answer gives an empty result. In
    // both cases no version is asked afterwards.
    env.set("FAKE_ADAPTER_UNLOCK", "61012");
    EXPECT_EQ(dispatch(opening("Echo")).reply, (Reply{{"result", "61012"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_EQ(sessionTable.SessionAgeTable[0], -1);
    env.set("FAKE_ADAPTER_UNLOCK", "<null>");
    EXPECT_EQ(dispatch(opening("Echo")).reply, (Reply{{"result", ""}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_TRUE(journalLines("Tolvanest_GetVersion").empty()) << "no version asked after a refused unlock";
}

TEST_F(FakeAdapterTest, HandshakesCarryTheOriginAndTheFixedIndexes)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "h"}})).reply, opened({{"result", "0"}}));
    auto unlock = journalLines("Tolvanest_Unlock");
    ASSERT_EQ(unlock.size(), 1u);
    // A journal line holds the entry point used before its first tab and the origin sent after its
    // last tab.
    EXPECT_EQ(unlock[0].substr(0, unlock[0].find('\t')), "callJsonMapMethod");
    EXPECT_EQ(unlock[0].substr(unlock[0].rfind('\t') + 1), kPageOrigin);
    EXPECT_EQ(journalLines("Tolvanest_GetVersion").size(), 1u);
    EXPECT_EQ(dispatch({{"FunctionName", "Anything"}, {"SessionId", "h"}}).reply,
              (Reply{{"result", "fake:Anything:1"}}));
}

// Fills all 32 slots first. A foreign origin is then refused with 61012 before any eviction, so no
// slot changes and no release is sent.
TEST_F(FakeAdapterTest, OriginOutsideTheAllowListTouchesNoSlotEvenWhenTheTableIsFull)
{
    for (int n = 0; n < kSessionSlotCount; ++n)
        ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "full-" + std::to_string(100 + n)}})).reply["result"], "0");
    const size_t releasesBefore = journalLines("Tolvanest_Release").size();
    EXPECT_EQ(dispatch(opening("Echo", {{"SessionId", "intruder"}}), kForeignOrigin).reply,
              (Reply{{"result", "61012"}}));
    EXPECT_EQ(liveSessions(), 32);
    EXPECT_EQ(slotOf("full-100"), 0) << "no eviction";
    EXPECT_EQ(journalLines("Tolvanest_Release").size(), releasesBefore);
}

// Where the reply of a refused session is replaced: the reset lines name the
// step that refused it, and come before the release lines when a handshake
// refused the session, after them when the adapter could not be opened.
struct RefusalOrder {
    const char* name;
    // The fields describe where the reply of a refused session is replaced, and in which order the
    // reset and release lines are logged.
    const char* setting;  // "NAME=value" set for the request, or "" (no installed adapter: nothing opens)
    bool generatedId;     // the request names no session, so the reply first holds a new "SessionID"
    const char* resetFile;
    bool resetFirst;
    Reply reply;
};

void PrintTo(const RefusalOrder& order, std::ostream* out) { *out << order.name; }

class RefusalOrderTest : public FakeAdapterTest, public ::testing::WithParamInterface<RefusalOrder> {
protected:
    // The index of the first logged text that holds `piece`, or -1.
    static int firstIndex(const std::vector<std::string>& texts, const std::string& piece)
    {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(piece) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_P(RefusalOrderTest, ResetAndReleaseLinesComeInTheOrderOfTheStep)
{
    const RefusalOrder& c = GetParam();
    std::string setting = c.setting;
    // An empty setting removes the installed adapter instead, so the opening fails before any
    // handshake.
    if (setting.empty())
        fs::remove(installedAdapter());
    else
        env.set(setting.substr(0, setting.find('=')), setting.substr(setting.find('=') + 1));
    enableLogging("TolvanestSession");
    // A request that names no session gets a generated "SessionID" in its reply first.
    Dispatched out = dispatch(c.generatedId ? opening("Echo") : opening("Echo", {{"SessionId", "refused"}}));
    EXPECT_EQ(out.reply, c.reply);
    EXPECT_EQ(liveSessions(), 0);

    const std::vector<std::string> texts = loggedTexts();
    const int reset = firstIndex(texts, "reset Tolvanest Json at file: ");
    const int release = firstIndex(texts, "Release session index: ");
    ASSERT_GE(reset, 0);
    ASSERT_GE(release, 0);
    const std::string fileLine = std::string("reset Tolvanest Json at file: ") + c.resetFile;
    // The text is cut at "reset", which drops whatever the log puts before the message.
    EXPECT_EQ(texts[reset].substr(texts[reset].find("reset")), fileLine);
    EXPECT_NE(texts[reset + 1].find("reset Tolvanest Json at line: "), std::string::npos) << texts[reset + 1];
    EXPECT_EQ(reset < release, c.resetFirst) << "reset at " << reset << ", release at " << release;
    // The release-id line directly follows the release-index line.
    EXPECT_EQ(firstIndex(texts, "Release Session id: "), release + 1);
}

// Handshake refusals reset the reply inside AdapterHosting.cpp before the release. A missing
// version or nothing to load reset it in TolvanestSession.cpp after the release.
INSTANTIATE_TEST_SUITE_P(Session, RefusalOrderTest,
                         ::testing::Values(RefusalOrder{"UnlockRefused", "FAKE_ADAPTER_UNLOCK=61012", false,
                                                        "AdapterHosting.cpp", true, Reply{{"result", "61012"}}},
                                           RefusalOrder{"VersionIsACode", "FAKE_ADAPTER_VERSION=61905", false,
                                                        "AdapterHosting.cpp", true, Reply{{"result", "61905"}}},
                                           RefusalOrder{"AdapterTooOld", "FAKE_ADAPTER_VERSION=0.0.0", false,
                                                        "AdapterHosting.cpp", true, Reply{{"result", "61204"}}},
                                           // No version: the reply is kept, less the id of the session just released.
                                           RefusalOrder{"NoVersion", "FAKE_ADAPTER_VERSION=", true,
                                                        "TolvanestSession.cpp", false, Reply{}},
                                           RefusalOrder{"NothingToLoad", "", false, "TolvanestSession.cpp", false,
                                                        Reply{{"result", "61902"}}}),
                         [](const ::testing::TestParamInfo<RefusalOrder>& info) { return info.param.name; });

class NoEntryAdapterTest : public SessionTest {
protected:
    std::string adapterLibrary() const override { return FAKE_ADAPTER_NONE; }
};

TEST_F(NoEntryAdapterTest, LibraryWithoutEntryPointsIsRefusedWith61906)
{
    // A library that exports neither entry point is refused with 61906, and its copy is deleted.
    EXPECT_EQ(dispatch(opening("Echo")).reply, (Reply{{"result", "61906"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_FALSE(fs::exists(sessionCopy(0))) << "the copy is deleted with the session";
}

TEST_F(NoEntryAdapterTest, ForwardedCallWithoutEntryPointsEndsTheSession)
{
    // A session whose entry points are gone (as the table can hold one only by
    // a fault) is released by the next forwarded call.
    installAdapter(FAKE_ADAPTER_BOTH);
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "gone"}})).reply, opened({{"result", "0"}}));
    {
        std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
        // Changed under sessionLock, the lock the dispatcher holds while it reads the slots.
        sessionTable.slots[0].callJsonMapMethodEntry = nullptr;
        sessionTable.slots[0].callMethodEntry = nullptr;
    }
    // With both entry points null, the forwarded call is answered 61906 and the session is
    // released, even with "topuidetect" set.
    EXPECT_EQ(dispatch({{"FunctionName", "Anything"}, {"SessionId", "gone"}, {"topuidetect", "true"}}).reply,
              (Reply{{"result", "61906"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_FALSE(fs::exists(sessionCopy(0)));
}

class TextAdapterTest : public SessionTest {
protected:
    std::string adapterLibrary() const override { return FAKE_ADAPTER_TEXT; }
};

TEST_F(TextAdapterTest, HandshakesAndRequestsGoThroughCallMethodAsText)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "t"}})).reply, opened({{"result", "0"}}));
    auto unlock = journalLines("Tolvanest_Unlock");
    ASSERT_EQ(unlock.size(), 1u);
    const std::string text = unlock[0].substr(unlock[0].rfind('\t') + 1);
    TolvanestJson* sent = parseJsonMap(text.c_str());
    ASSERT_NE(sent, nullptr) << text;
    // An adapter that only has callMethod receives the unlock as flat text with the origin,
    // "AdapterJsonKeyCheck" and index -2.
    EXPECT_EQ(replyOf(sent), (Reply{{"functionname", "Tolvanest_Unlock"},
                                    {"url", kPageOrigin},
                                    {"AdapterJsonKeyCheck", "true"},
                                    {"TolvanestFunctionIndex", "-2"}}));
    freeJsonMap(sent);

    // A forwarded request is sent as the text it was parsed from.
    const Fields call = {{"FunctionName", "Anything"}, {"SessionId", "t"}, {"x", "1"}};
    // The forwarded request reaches the adapter as flatJson of the same fields.
    EXPECT_EQ(dispatch(call).reply, (Reply{{"result", "fake-text:" + flatJson(call)}}));

    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestClose"}, {"SessionId", "t"}}).reply, Reply{});
    auto release = journalLines("Tolvanest_Release");
    ASSERT_EQ(release.size(), 1u);
    // Closing sends the release handshake with index -3.
    EXPECT_NE(release[0].find("\"TolvanestFunctionIndex\":\"-3\""), std::string::npos) << release[0];
}

// ---- sessions sharing the installed file -------------------------------------------------------

class SharedInstanceTest : public FakeAdapterTest {
protected:
    // Both sessions' copies are in the way, so both load the installed file.
    void SetUp() override
    {
        FakeAdapterTest::SetUp();
        // Blocking both slots' copy paths makes both sessions load the one installed file.
        for (int slot : {0, 1})
            ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(sessionCopy(slot), "in the way"));
    }
};

TEST_F(SharedInstanceTest, ReleaseIsSentOnlyWhenTheLastSharingSessionGoes)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "one"}})).reply, opened({{"result", "0"}}));
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "two"}})).reply, opened({{"result", "0"}}));
    EXPECT_FALSE(sessionTable.slots[0].loadedCopy);
    EXPECT_EQ(sessionTable.slots[0].module, sessionTable.slots[1].module) << "one loaded instance";
    EXPECT_EQ(dispatch({{"FunctionName", "Call"}, {"SessionId", "one"}}).reply, (Reply{{"result", "fake:Call:1"}}));
    // The call counter continues across the two sessions, so they share one loaded instance and
    // its state.
    EXPECT_EQ(dispatch({{"FunctionName", "Call"}, {"SessionId", "two"}}).reply, (Reply{{"result", "fake:Call:2"}}));

    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestRelease"}, {"SessionId", "one"}}).reply, Reply{});
    // Releasing one of two sharing sessions sends no release to the adapter.
    EXPECT_TRUE(journalLines("Tolvanest_Release").empty());
    EXPECT_EQ(dispatch({{"FunctionName", "Call"}, {"SessionId", "two"}}).reply, (Reply{{"result", "fake:Call:3"}}))
        << "the other session's instance and state live on";

    EXPECT_EQ(dispatch({{"FunctionName", "TolvanestRelease"}, {"SessionId", "two"}}).reply, Reply{});
    EXPECT_EQ(journalLines("Tolvanest_Release").size(), 1u);
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(sessionCopy(0)), "in the way");
    EXPECT_TRUE(fs::exists(installedAdapter()));
}

TEST_F(SharedInstanceTest, RefusedHandshakeOfOneDoesNotReleaseTheOther)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "one"}})).reply, opened({{"result", "0"}}));
    // A minimum server version above the service's own is refused with 61203. Only that opening is
    // undone, and the other session keeps working.
    EXPECT_EQ(
        dispatch(located({{"FunctionName", "Echo"}, {"SessionId", "two"}, {"minServerVersion", "9.9.9.9"}})).reply,
        (Reply{{"result", "61203"}}));
    EXPECT_EQ(liveSessions(), 1);
    EXPECT_TRUE(journalLines("Tolvanest_Release").empty());
    EXPECT_EQ(dispatch({{"FunctionName", "Call"}, {"SessionId", "one"}}).reply, (Reply{{"result", "fake:Call:1"}}));
    // Releasing every session sends exactly one release for the shared instance.
    releaseAllSessions();
    EXPECT_EQ(journalLines("Tolvanest_Release").size(), 1u);
}

}  // namespace
}  // namespace session_test
