// The dispatcher against the delivered adapter library and the stand-in
// component: the main road as a table of requests and the replies they get,
// the refusals, browser mode, the value store, session ids, the origin
// checks, start-up of the session folders, and the result logging.
#include "TolvanestSession/tests/SessionTestSupport.h"

#include "Platform/TestHooks.h"
#include "Platform/Window.h"
#include "TolvanestSession/AdapterHosting.h"
#include "TolvanestSession/TolvanestValue.h"
#include "TolvanestSession/TopWindowWatcher.h"
#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/Tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// ---- the random source, scripted by the tests of session ids ---------------------------------

namespace {

// Scripted state for scriptedRandomBytes. It is a single global, so SessionIdTest::TearDown resets
// it and clears the hook; otherwise one test's script would feed the ids of the next.
struct RandomScript {
    bool fail = false;                // every call fails
    // Queued bytes are consumed front first across calls, so one queue can span several draws of
    // the generator.
    std::deque<unsigned char> bytes;  // handed out first; then `repeat` cycles
    // Used only once the queue is empty. The byte at position i of a call is repeat[i % size], and
    // that index restarts with every call. So with {1,...,8}, each call for eight bytes returns
    // 1..8 again, and the same id comes out every time.
    std::vector<unsigned char> repeat;
    // Counted even for calls that fail, so a test can bound how many draws the dispatcher made
    // before giving up.
    int calls = 0;
};
RandomScript randomScript;

// The random source while a test scripts it (set in the test seams).
bool scriptedRandomBytes(unsigned char* buffer, uint32_t count)
{
    // Counted before the fail check, so a scripted failure still shows up in `calls`.
    ++randomScript.calls;
    if (randomScript.fail)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!randomScript.bytes.empty()) {
            buffer[i] = randomScript.bytes.front();
            randomScript.bytes.pop_front();
        } else {
            // With neither a queue nor a repeat pattern the bytes are zeros. With repeat {1,2,3}
            // and a five-byte call after the queue runs out, the call yields 1,2,3,1,2.
            buffer[i] = randomScript.repeat.empty() ? 0 : randomScript.repeat[i % randomScript.repeat.size()];
        }
    }
    // A successful call always fills every requested byte, so the dispatcher never sees a short
    // draw.
    return true;
}

}  // namespace

namespace session_test {
namespace {

namespace fs = std::filesystem;

constexpr char kServer[] = "1.0.23.0510";
// The stand-in's answer to CAPICertGetSerialNumber(strCert, iFlags).
std::string serialNumberAnswer(const std::string& cert, int flags)
{
    // Builds the expected component result from the arguments that reached it. ("cert-1", 7) gives
    // "CAPICertGetSerialNumber(cert-1,7)", so a reply shows which certificate and flags the
    // dispatcher passed on for that session.
    return "CAPICertGetSerialNumber(" + cert + "," + std::to_string(flags) + ")";
}

// ---- the main road ----------------------------------------------------------------------------

// One request of a scenario. In the request "$ID" stands for the id generated
// last; in the reply "<id>" for a newly generated id (remembered as $ID).
struct Step {
    Fields request;
    Reply reply;
    // Compared with liveSessions() after every step, so a step that should end or keep a session
    // is checked as well as its reply.
    int liveAfter;  // sessions open after the step
    // Every scenario in the table keeps the page origin; the origin tests below pass others to
    // dispatch directly.
    const char* origin = kPageOrigin;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// The version fields that a reply carries when a session is opened or echoed, plus the fields a
// step adds. Component calls, value store calls and release calls on an existing session reply
// without them.
Reply opened(Reply extra = {})
{
    Reply reply = {{"ServerVersion", kServer}, {"LibVersion", kAdapterVersion}};
    reply.insert(extra.begin(), extra.end());
    return reply;
}

// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Built once, on first use, and kept for the life of the process, so the vector handed to ValuesIn
// stays valid.
const std::vector<Scenario>& mainRoad()
{
    // Traces the table pins down: function names match in any letter case ("ECHO",
    // "tolvanestecho"); an id reaches a session when it occurs inside the given text
    // ("tab[$ID]1"). Only a generated id is sent back. TolvanestMode sets browser mode just for
    // "true" and "1": m1 survives its close while m2 and m3 go, taking the count 3, 3, 2, 1. Value
    // store channels match in any case ("Chan"/"CHAN"), and a missing domain_list, value or
    // channel gives 61005.
    static const std::vector<Scenario> scenarios = {
        {"GeneratedIdReachesItsSessionByIdAndInsideALongerText",
         {{opening("Echo"), opened({{"SessionID", "<id>"}, {"result", "0"}}), 1},
          {{{"FunctionName", "Echo"}, {"SessionId", "$ID"}}, opened({{"result", "0"}}), 1},
          {{{"FunctionName", "TolvanestEcho"}, {"SessionId", "tab[$ID]1"}}, opened({{"result", "0"}}), 1}}},
        {"PageChosenIdIsKeptAndNotSentBack",
         {{opening("tolvanestecho", {{"SessionId", "page-session-1"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "ECHO"}, {"SessionId", "page-session-1"}}, opened({{"result", "0"}}), 1}}},
        {"ComponentCallOnANewAndAnExistingSession",
         {{opening("CAPICertGetSerialNumber", {{"SessionId", "call"}, {"strCert", "cert-1"}, {"iFlags", "7"}}),
           opened({{"result", serialNumberAnswer("cert-1", 7)}}), 1},
          {{{"FunctionName", "CAPICertGetSerialNumber"},
            {"SessionId", "call"},
            {"strCert", "cert-2"},
            {"iFlags", "0"},
            {"TolvanestFunctionIndex", "23"}},
           {{"result", serialNumberAnswer("cert-2", 0)}},
           1},
          {{{"FunctionName", "NoSuchFunction"}, {"SessionId", "call"}}, {{"result", "61005"}}, 1}}},
        {"GeneratedIdWithAComponentCall",
         {{opening("CAPICertGetSerialNumber", {{"strCert", "c"}, {"iFlags", "1"}}),
           opened({{"SessionID", "<id>"}, {"result", serialNumberAnswer("c", 1)}}), 1}}},
        {"TolvanestReleaseEndsASession",
         {{opening("Echo", {{"SessionId", "r"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "TolvanestRelease"}, {"SessionId", "r"}}, {}, 0}}},
        {"TolvanestCloseEndsASession",
         {{opening("Echo", {{"SessionId", "c"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "tolvanestclose"}, {"SessionId", "c"}}, {}, 0}}},
        {"TolvanestForceReleaseEndsASession",
         {{opening("Echo", {{"SessionId", "f"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "f"}}, {}, 0}}},
        {"ReleaseFunctionsWithoutASessionLoadNothing",
         {{{{"FunctionName", "TolvanestRelease"}}, {{"SessionID", "<id>"}}, 0},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "nobody"}}, {}, 0},
          {{{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "nobody"}}, {}, 0}}},
        {"BrowserModeIgnoresCloseAndReleaseUntilAForcedRelease",
         {{opening("Echo", {{"SessionId", "b"}, {"TolvanestMode", "true"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "b"}}, {}, 1},
          {{{"FunctionName", "TolvanestRelease"}, {"SessionId", "b"}}, {}, 1},
          {{{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "b"}}, {}, 0}}},
        {"BrowserModeOnlyForExactlyOne",
         {{opening("Echo", {{"SessionId", "m1"}, {"TolvanestMode", "1"}}), opened({{"result", "0"}}), 1},
          {opening("Echo", {{"SessionId", "m2"}, {"TolvanestMode", "2"}}), opened({{"result", "0"}}), 2},
          {opening("Echo", {{"SessionId", "m3"}, {"TolvanestMode", "yes"}}), opened({{"result", "0"}}), 3},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "m1"}}, {}, 3},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "m2"}}, {}, 2},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "m3"}}, {}, 1}}},
        {"BrowserModeIsSetOnlyWhenTheSessionIsCreated",
         {{opening("Echo", {{"SessionId", "late"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "Echo"}, {"SessionId", "late"}, {"TolvanestMode", "1"}}, opened({{"result", "0"}}), 1},
          {{{"FunctionName", "TolvanestClose"}, {"SessionId", "late"}}, {}, 0}}},
        {"ValueStoreOnAnExistingSession",
         {{opening("Echo", {{"SessionId", "v"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "setTolvanestValue"},
            {"SessionId", "v"},
            {"channel", "Chan"},
            {"domain_list", "page.example"},
            {"value", "kept"}},
           {{"result", "0"}},
           1},
          {{{"FunctionName", "gettolvanestvalue"}, {"SessionId", "v"}, {"channel", "CHAN"}}, {{"result", "kept"}}, 1},
          {{{"FunctionName", "getTolvanestValue"}, {"SessionId", "v"}, {"channel", "unknown"}}, {{"result", ""}}, 1},
          {{{"FunctionName", "setTolvanestValue"}, {"SessionId", "v"}, {"channel", "Chan"}, {"value", "x"}},
           {{"result", "61005"}},
           1},
          {{{"FunctionName", "setTolvanestValue"},
            {"SessionId", "v"},
            {"channel", "Chan"},
            {"domain_list", "page.example"}},
           {{"result", "61005"}},
           1},
          {{{"FunctionName", "getTolvanestValue"}, {"SessionId", "v"}}, {{"result", "61005"}}, 1}}},
        {"ValueStoreReadFromAnOriginOutsideTheDomainList",
         {{opening("Echo", {{"SessionId", "w"}}), opened({{"result", "0"}}), 1},
          {{{"FunctionName", "setTolvanestValue"},
            {"SessionId", "w"},
            {"channel", "c"},
            {"domain_list", "other.example"},
            {"value", "v"}},
           {{"result", "0"}},
           1},
          {{{"FunctionName", "getTolvanestValue"}, {"SessionId", "w"}, {"channel", "c"}}, {{"result", ""}}, 1}}},
        {"ValueStoreFunctionsOfANewSessionGoToTheAdapter",
         {{opening("setTolvanestValue", {{"SessionId", "n"}, {"channel", "c"}, {"domain_list", "d"}, {"value", "v"}}),
           opened({{"result", "61005"}}), 1}}},
    };
    // A setTolvanestValue that opens a new session goes to the adapter rather than the store,
    // which is why the last scenario's reply carries the version fields and 61005.
    return scenarios;
}

// Each scenario runs as a separate parameterised test on the SessionTest fixture.
class MainRoadTest : public SessionTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(MainRoadTest, RepliesAsExpected)
{
    // Empty until a step expects "<id>", so a "$ID" used before that would be replaced by nothing.
    std::string lastId;
    const Scenario& scenario = GetParam();
    for (size_t n = 0; n < scenario.steps.size(); ++n) {
        const Step& step = scenario.steps[n];
        Fields request = step.request;
        // Replaces every "$ID" in every field value, so "tab[$ID]1" becomes "tab[" + the last
        // generated id + "]1".
        for (auto& field : request)
            for (size_t at; (at = field.second.find("$ID")) != std::string::npos;)
                field.second.replace(at, 3, lastId);
        Dispatched out = dispatch(request, step.origin);
        // Stops the scenario at the first unanswered step, since later steps rely on the session
        // that step should have made.
        ASSERT_TRUE(out.replied) << "step " << n;
        Reply expected = step.reply;
        // A generated id cannot be known in advance. The test checks its form, copies it into the
        // expected reply so the whole-reply comparison can hold, and remembers it for later "$ID"
        // fields.
        if (expected.count("SessionID") && expected["SessionID"] == "<id>") {
            ASSERT_TRUE(out.reply.count("SessionID")) << "step " << n;
            EXPECT_TRUE(isGeneratedId(out.reply["SessionID"])) << out.reply["SessionID"];
            lastId = expected["SessionID"] = out.reply["SessionID"];
        }
        // The request is printed as JSON so a failing step shows exactly what was sent.
        EXPECT_EQ(out.reply, expected) << "step " << n << ": " << flatJson(request);
        EXPECT_EQ(liveSessions(), step.liveAfter) << "step " << n;
    }
}

// Test names come from the scenario names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Session, MainRoadTest, ::testing::ValuesIn(mainRoad()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// ---- refusals of a new session -----------------------------------------------------------------

struct Refusal {
    const char* name;
    Fields request;
    Reply reply;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalTest : public SessionTest, public ::testing::WithParamInterface<Refusal> {};

// None of these keeps a session, a copy, or hands out the generated id.
TEST_P(RefusalTest, RefusesWithoutKeepingASession)
{
    // Slot 0 is where the first new session would go, so a missing copy there shows no session
    // work was done.
    Dispatched out = dispatch(located(GetParam().request));
    ASSERT_TRUE(out.replied);
    EXPECT_EQ(out.reply, GetParam().reply);
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_FALSE(fs::exists(sessionCopy(0)));
    // The installed adapter must stay in place even when a request names some other location.
    EXPECT_TRUE(fs::exists(installedAdapter()));
}

// Location fields outside the table give 61009. A minServerVersion that is missing, empty, higher,
// or of only three pieces gives 61203. A minLibVersion that is higher or of three pieces gives
// 61204. Each of the library cases carries a passing minServerVersion, so its result shows the
// library check alone.
const Refusal kRefusals[] = {
    {"LibDirOutsideTheTable",
     {{"FunctionName", "Echo"},
      {"LibDir", "..\\Windows"},
      {"ComName", "VellacorCAPIATLAdapter"},
      {"minServerVersion", kServer}},
     {{"result", "61009"}}},
    {"LibDirOfTwoDots",
     {{"FunctionName", "Echo"}, {"LibDir", ".."}, {"ComName", "VellacorCAPIATLAdapter"}, {"minServerVersion", kServer}},
     {{"result", "61009"}}},
    {"ComNameOutsideTheTable",
     {{"FunctionName", "Echo"}, {"LibDir", "Qel"}, {"ComName", "Other"}, {"minServerVersion", kServer}},
     {{"result", "61009"}}},
    {"PathIdOutsideTheTable",
     {{"FunctionName", "Echo"},
      {"PathID", "00000000000000000000000000000000"},
      {"LibDir", "Qel"},
      {"ComName", "VellacorCAPIATLAdapter"},
      {"minServerVersion", kServer}},
     {{"result", "61009"}}},
    {"NoMinServerVersion", {{"FunctionName", "Echo"}}, {{"result", "61203"}}},
    {"EmptyMinServerVersion", {{"FunctionName", "Echo"}, {"minServerVersion", ""}}, {{"result", "61203"}}},
    {"HigherMinServerVersion", {{"FunctionName", "Echo"}, {"minServerVersion", "1.0.24.0"}}, {{"result", "61203"}}},
    {"MinServerVersionOfThreePieces",
     {{"FunctionName", "Echo"}, {"minServerVersion", "1.0.23"}},
     {{"result", "61203"}}},
    {"MinLibVersionOfThreePieces",
     {{"FunctionName", "Echo"}, {"minServerVersion", kServer}, {"minLibVersion", "0.0.0"}},
     {{"result", "61204"}}},
    {"HigherMinLibVersion",
     {{"FunctionName", "Echo"}, {"minServerVersion", kServer}, {"minLibVersion", "1.1.20.1106"}},
     {{"result", "61204"}}},
};

// Names from the table become the test names, as for the main road.
INSTANTIATE_TEST_SUITE_P(Session, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Versions and locations that pass.
struct Passing {
    const char* name;
    Fields extra;
};

void PrintTo(const Passing& passing, std::ostream* out) { *out << passing.name; }

class PassingTest : public SessionTest, public ::testing::WithParamInterface<Passing> {};

TEST_P(PassingTest, OpensTheSession)
{
    // The request names its own SessionId, so no id is generated and the reply holds no SessionID.
    Fields request = located({{"FunctionName", "Echo"}, {"SessionId", "pass"}});
    request.insert(request.end(), GetParam().extra.begin(), GetParam().extra.end());
    Dispatched out = dispatch(request);
    ASSERT_TRUE(out.replied);
    EXPECT_EQ(out.reply, opened({{"result", "0"}}));
    EXPECT_EQ(liveSessions(), 1);
}

// A known PathID in lower case is accepted even when LibDir and ComName lie outside the table, so
// the PathID decides the location. LibDir and ComName from the table match in any letter case. An
// equal library version passes, just as an equal server version does.
const Passing kPassing[] = {
    {"LowerServerVersion", {{"minServerVersion", "1.0.22.9999"}}},
    {"ServerVersionWithCommas", {{"minServerVersion", "1,0,23,510"}}},
    {"EqualLibVersion", {{"minServerVersion", kServer}, {"minLibVersion", "1.1.20.1105"}}},
    {"TableLocationInOtherLetterCase",
     {{"minServerVersion", kServer}, {"LibDir", "qEL"}, {"ComName", "vellacorcapiatladapter"}}},
    {"TablePathIdInLowerCaseReplacesTheLocation",
     {{"minServerVersion", kServer},
      {"PathID", "fb7383ca46a949168e1dccfb45911cec"},
      {"LibDir", "..\\elsewhere"},
      {"ComName", "x"}}},
};

INSTANTIATE_TEST_SUITE_P(Session, PassingTest, ::testing::ValuesIn(kPassing),
                         [](const ::testing::TestParamInfo<Passing>& info) { return info.param.name; });

// ---- requests that get no reply ------------------------------------------------------------------

TEST_F(SessionTest, NoMapOrNoOriginGetsNoReply)
{
    // A null request or a null origin gets a null reply: no reply at all, not an error code.
    EXPECT_EQ(dispatchRequest(nullptr, kPageOrigin), nullptr);
    // A real, parsed request, so that only the missing origin can explain the null reply below.
    TolvanestJson* request = parseJsonMap(flatJson(opening("Echo")).c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(dispatchRequest(request, nullptr), nullptr);
    // The map parsed here is freed by the test itself once dispatch is done with it.
    freeJsonMap(request);
    EXPECT_EQ(liveSessions(), 0);
}

// ---- origins ----------------------------------------------------------------------------------

TEST_F(SessionTest, OriginOutsideTheAllowListIsRefusedBeforeAnySessionWork)
{
    // Opens "mine" from the page origin first, so the foreign requests below can be shown to leave
    // it untouched.
    ASSERT_TRUE(dispatch(opening("Echo", {{"SessionId", "mine"}})).replied);
    // A new session, a request naming the existing id, and a forced release of it: each gets 61012
    // from the foreign origin.
    for (const Fields& request : {opening("Echo"), opening("Echo", {{"SessionId", "mine"}}),
                                  Fields{{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "mine"}}}) {
        Dispatched out = dispatch(request, kForeignOrigin);
        ASSERT_TRUE(out.replied);
        EXPECT_EQ(out.reply, (Reply{{"result", "61012"}})) << flatJson(request);
    }
    EXPECT_EQ(liveSessions(), 1);
    EXPECT_NE(slotOf("mine"), -1);
    // Slot 1 is where a second session would go, so no copy there means the refused request made
    // no session files.
    EXPECT_FALSE(fs::exists(sessionCopy(1))) << "no copy made for the refused origin";
}

TEST_F(SessionTest, EmptyAllowListRefusesEveryOrigin)
{
    // A list holding only a comment line has no entries, so even the page origin that passes
    // elsewhere is refused.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(inst.root() + "/AllowedOrigins.txt", "# nobody\n"));
    Dispatched out = dispatch(opening("Echo"));
    EXPECT_EQ(out.reply, (Reply{{"result", "61012"}}));
    EXPECT_EQ(liveSessions(), 0);
}

TEST_F(SessionTest, ASessionAnswersOnlyTheOriginThatOpenedIt)
{
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "owned"}})).reply, opened({{"result", "0"}}));
    // With domain_list "*" the value's own domain list would not keep another origin out. The
    // 61012 seen below for getTolvanestValue must therefore come from the session's owner check.
    ASSERT_EQ(dispatch({{"FunctionName", "setTolvanestValue"},
                        {"SessionId", "owned"},
                        {"channel", "c"},
                        {"domain_list", "*"},
                        {"value", "v"}})
                  .reply,
              (Reply{{"result", "0"}}));
    // Remembered to show that the refused requests neither drop the session nor move it to another
    // slot.
    const int slot = slotOf("owned");

    // The forms of request another origin might send: an echo, a forced release, a close that
    // names the id inside a longer text, a value read, and a component call.
    for (const Fields& request : {
             Fields{{"FunctionName", "Echo"}, {"SessionId", "owned"}},
             Fields{{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "owned"}},
             Fields{{"FunctionName", "TolvanestClose"}, {"SessionId", "x-owned-x"}},
             Fields{{"FunctionName", "getTolvanestValue"}, {"SessionId", "owned"}, {"channel", "c"}},
             Fields{{"FunctionName", "CAPICertGetSerialNumber"},
                    {"SessionId", "owned"},
                    {"strCert", "a"},
                    {"iFlags", "0"}},
         }) {
        Dispatched out = dispatch(request, kOtherOrigin);
        ASSERT_TRUE(out.replied);
        EXPECT_EQ(out.reply, (Reply{{"result", "61012"}})) << flatJson(request);
        EXPECT_EQ(liveSessions(), 1);
        EXPECT_EQ(slotOf("owned"), slot);
    }
    // The same origin byte for byte: another scheme or port is another origin.
    EXPECT_EQ(dispatch({{"FunctionName", "Echo"}, {"SessionId", "owned"}}, "http://localhost:8080").reply,
              (Reply{{"result", "61012"}}));
    // The owner still reaches it; the other origin gets sessions of its own.
    EXPECT_EQ(dispatch({{"FunctionName", "Echo"}, {"SessionId", "owned"}}).reply, opened({{"result", "0"}}));
    // The other origin is free to open sessions of its own. They live beside the owner's, giving
    // two sessions.
    EXPECT_EQ(dispatch(opening("Echo", {{"SessionId", "theirs"}}), kOtherOrigin).reply, opened({{"result", "0"}}));
    EXPECT_EQ(liveSessions(), 2);
}

// ---- session ids ------------------------------------------------------------------------------

class SessionIdTest : public SessionTest {
protected:
    // Clears the random hook and the script before the base teardown, so no later test draws ids
    // from this test's script.
    void TearDown() override
    {
        platform::testHooks.randomBytes = nullptr;
        randomScript = RandomScript{};
        SessionTest::TearDown();
    }
};

TEST_F(SessionIdTest, GeneratedIdsAreFreshAndWellFormed)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        Dispatched out = dispatch(opening("Echo"));
        ASSERT_TRUE(out.reply.count("SessionID"));
        EXPECT_TRUE(isGeneratedId(out.reply["SessionID"]));
        // Each id must differ from every id handed out before it in this test.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), out.reply["SessionID"]), 0);
        ids.push_back(out.reply["SessionID"]);
    }
    EXPECT_EQ(liveSessions(), 3);
}

// Twelve bytes are queued, but the expected id has only eight characters before "_SID". The test
// therefore expects some of the queued bytes to be rejected and drawn again rather than mapped
// into the alphabet; any other rule would yield a different id.
TEST_F(SessionIdTest, BytesThatWouldBiasTheAlphabetAreDrawnAgain)
{
    platform::testHooks.randomBytes = scriptedRandomBytes;
    randomScript.bytes = {252, 253, 254, 255, 0, 37, 71, 251, 10, 35, 200, 1};
    Dispatched out = dispatch(opening("Echo"));
    EXPECT_EQ(out.reply["SessionID"], "01ZZAZK1_SID");
    EXPECT_EQ(slotOf("01ZZAZK1_SID"), 0);
}

// Every draw fails, so no id can be made. The reply is 61902, no session is kept, and the
// dispatcher must stop after at most eight draws rather than retry without end.
TEST_F(SessionIdTest, AFailingGeneratorEndsInARefusal)
{
    platform::testHooks.randomBytes = scriptedRandomBytes;
    randomScript.fail = true;
    Dispatched out = dispatch(opening("Echo"));
    ASSERT_TRUE(out.replied);
    EXPECT_EQ(out.reply, (Reply{{"result", "61902"}}));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_GE(randomScript.calls, 1);
    EXPECT_LE(randomScript.calls, 8) << "a few tries, not a loop";
}

// With the repeat pattern, every draw yields the same bytes. The first session gets
// "12345678_SID", and every later attempt produces that same id and collides, so the dispatcher
// gives up with 61902 after at most 64 draws.
TEST_F(SessionIdTest, IdsThatKeepCollidingEndInARefusal)
{
    platform::testHooks.randomBytes = scriptedRandomBytes;
    randomScript.repeat = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(dispatch(opening("Echo")).reply["SessionID"], "12345678_SID");
    Dispatched out = dispatch(opening("Echo"));
    EXPECT_EQ(out.reply, (Reply{{"result", "61902"}}));
    EXPECT_EQ(liveSessions(), 1);
    EXPECT_LE(randomScript.calls, 64);
}

TEST_F(SessionTest, FreeSlotWithAnEmptyIdMatchesNoSessionId)
{
    {
        // The slot table is shared with the dispatcher, so it is changed only under its lock.
        std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
        // An empty id would occur inside any text. The lookup by an id inside a longer text must
        // still treat this slot as free, not as a match for "anything".
        sessionTable.slots[0].id = dupString("");
    }
    Dispatched out = dispatch(opening("Echo", {{"SessionId", "anything"}}));
    EXPECT_EQ(out.reply, opened({{"result", "0"}}));
    EXPECT_EQ(slotOf("anything"), 0) << "the empty slot is free and taken for the new session";
    EXPECT_TRUE(sessionTable.slots[0].loadedCopy);
}

// Generated ids end in "_SID", so a page-chosen "_SID" in slot 0 occurs inside every one of them.
TEST_F(SessionTest, AnIdNamedInFullReachesItsOwnSessionBeforeAShorterOneInsideIt)
{
    // A page-chosen id that occurs inside every generated one takes slot 0.
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "_SID"}})).reply, opened({{"result", "0"}}));
    Dispatched generated = dispatch(opening("Echo"));
    ASSERT_TRUE(generated.reply.count("SessionID"));
    const std::string id = generated.reply.at("SessionID");
    ASSERT_EQ(slotOf(id), 1);

    // Released by its full id: the generated session goes, "_SID" stays.
    dispatch({{"FunctionName", "TolvanestForceRelease"}, {"SessionId", id}});
    EXPECT_EQ(slotOf(id), -1);
    EXPECT_EQ(slotOf("_SID"), 0);
    // A longer text still reaches the first slot whose id occurs in it.
    dispatch({{"FunctionName", "TolvanestForceRelease"}, {"SessionId", "tab[" + id + "]"}});
    EXPECT_EQ(slotOf("_SID"), -1);
    EXPECT_EQ(liveSessions(), 0);
}

TEST_F(SessionTest, PageChosenIdIsCutTo63Characters)
{
    // 100 characters go in; the session is found under the first 63, so the rest are dropped.
    const std::string id(100, 'q');
    Dispatched out = dispatch(opening("Echo", {{"SessionId", id}}));
    EXPECT_EQ(out.reply, opened({{"result", "0"}}));
    EXPECT_EQ(slotOf(id.substr(0, 63)), 0);
}

// ---- the value store through the dispatcher ---------------------------------------------------

class ValueStoreRequestTest : public SessionTest {
protected:
    // Every test of this fixture starts with session "vs" open from the page origin.
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "vs"}})).reply, opened({{"result", "0"}}));
    }
    // Restores the default encryptor, so a failing one set by a test does not reach the next.
    void TearDown() override
    {
        setValueStoreEncryptor(nullptr);
        SessionTest::TearDown();
    }
    // Stores "v-" plus the channel name with domain_list "page.example", which the page origin can
    // read back. The distinct values let a read show which entry it got.
    Reply store(const std::string& channel, Fields more = {})
    {
        Fields request = {{"FunctionName", "setTolvanestValue"},
                          {"SessionId", "vs"},
                          {"channel", channel},
                          {"domain_list", "page.example"},
                          {"value", "v-" + channel}};
        request.insert(request.end(), more.begin(), more.end());
        return dispatch(request).reply;
    }
    // Matches the channel text exactly, unlike the dispatcher, which matches in any letter case.
    // Returns -1 when no entry holds the channel.
    int entryOf(const std::string& channel)
    {
        for (int i = 0; i < kValueStoreEntries; ++i)
            if (valueEntries[i].channel && channel == valueEntries[i].channel)
                return i;
        return -1;
    }
};

// Fills every entry with channels c0, c1 and so on. One channel more gets 61019, while the entries
// already stored stay readable.
TEST_F(ValueStoreRequestTest, FullStoreRefusesTheSeventeenthChannel)
{
    for (int i = 0; i < kValueStoreEntries; ++i)
        ASSERT_EQ(store("c" + std::to_string(i)), (Reply{{"result", "0"}})) << i;
    EXPECT_EQ(store("c16"), (Reply{{"result", "61019"}}));
    EXPECT_EQ(dispatch({{"FunctionName", "getTolvanestValue"}, {"SessionId", "vs"}, {"channel", "c0"}}).reply,
              (Reply{{"result", "v-c0"}}));
}

// The timeout is read as a leading number: "15min" gives 15 and no timeout gives 0. A negative
// value is refused with 61005 and leaves no entry. "true" is expected to give 1.
TEST_F(ValueStoreRequestTest, TimeoutIsReadAsANumber)
{
    ASSERT_EQ(store("t-true", {{"timeout", "true"}}), (Reply{{"result", "0"}}));
    ASSERT_EQ(store("t-none"), (Reply{{"result", "0"}}));
    ASSERT_EQ(store("t-lead", {{"timeout", "15min"}}), (Reply{{"result", "0"}}));
    EXPECT_EQ(store("t-neg", {{"timeout", "-1"}}), (Reply{{"result", "61005"}}));
    ASSERT_NE(entryOf("t-true"), -1);
    EXPECT_EQ(valueEntries[entryOf("t-true")].timeoutMinutes, 1);
    EXPECT_EQ(valueEntries[entryOf("t-none")].timeoutMinutes, 0);
    EXPECT_EQ(valueEntries[entryOf("t-lead")].timeoutMinutes, 15);
    EXPECT_EQ(entryOf("t-neg"), -1);
}

TEST_F(ValueStoreRequestTest, AValueThatCannotBeDecryptedGives61001)
{
    // The store still accepts this result; only reading it back fails.
    setValueStoreEncryptor([](const char*, int32_t* length) -> uint8_t* {
        *length = 7;  // no whole cipher block
        return static_cast<uint8_t*>(calloc(7, 1));
    });
    ASSERT_EQ(store("broken"), (Reply{{"result", "0"}}));
    EXPECT_EQ(dispatch({{"FunctionName", "getTolvanestValue"}, {"SessionId", "vs"}, {"channel", "broken"}}).reply,
              (Reply{{"result", "61001"}}));
}

TEST_F(ValueStoreRequestTest, AValueThatCannotBeEncryptedIsNotStored)
{
    // Stored first with the working encryptor, so there is an old value that the failed store must
    // leave alone.
    ASSERT_EQ(store("keep"), (Reply{{"result", "0"}}));
    setValueStoreEncryptor([](const char*, int32_t*) -> uint8_t* { return nullptr; });
    EXPECT_EQ(dispatch({{"FunctionName", "setTolvanestValue"},
                        {"SessionId", "vs"},
                        {"channel", "keep"},
                        {"domain_list", "page.example"},
                        {"value", "new"}})
                  .reply,
              (Reply{{"result", "61019"}}));
    // Back to the default encryptor, so the read below can decrypt the value kept from before.
    setValueStoreEncryptor(nullptr);
    EXPECT_EQ(dispatch({{"FunctionName", "getTolvanestValue"}, {"SessionId", "vs"}, {"channel", "keep"}}).reply,
              (Reply{{"result", "v-keep"}}));
}

// ---- installer version ----------------------------------------------------------------------------

TEST_F(SessionTest, InstallerVersionFileIsReadWithoutTheExeOfItsName)
{
    // The file name is InstallerName without its ".exe", plus "Version.txt", inside the data
    // folder: "Setup.exe" reads SetupVersion.txt.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(dataFolder() + "/SetupVersion.txt", "2.3.4.5"));
    Dispatched out = dispatch(opening("Echo", {{"SessionId", "inst"}, {"InstallerName", "Setup.exe"}}));
    EXPECT_EQ(out.reply, opened({{"InstallerVersion", "2.3.4.5"}, {"result", "0"}}));
    // The session keeps it for later echoes.
    EXPECT_EQ(dispatch({{"FunctionName", "Echo"}, {"SessionId", "inst"}}).reply,
              opened({{"InstallerVersion", "2.3.4.5"}, {"result", "0"}}));
}

TEST_F(SessionTest, InstallerNameCannotLeaveTheDataFolder)
{
    // "..\..\x.exe" loses its backslashes and its ".exe": "....xVersion.txt" in the data folder.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(inst.drive() + "/xVersion.txt", "outside"));
    // Both backslashes are dropped, so "..\..\x.exe" becomes "....x" and only the file in the data
    // folder is read; the one at the drive root is never reached.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(dataFolder() + "/....xVersion.txt", "9.9"));
    EXPECT_EQ(dispatch(opening("Echo", {{"SessionId", "i1"}, {"InstallerName", "..\\..\\x.exe"}})).reply,
              opened({{"InstallerVersion", "9.9"}, {"result", "0"}}));
    // A missing version file still opens the session, with an empty InstallerVersion.
    EXPECT_EQ(dispatch(opening("Echo", {{"SessionId", "i2"}, {"InstallerName", "Missing"}})).reply,
              opened({{"InstallerVersion", ""}, {"result", "0"}}));
}

TEST_F(SessionTest, OnlyTheInstallerNameLosesItsExe)
{
    // Restarts on a data folder whose own name contains ".exe". The version must be read from
    // "Main.exe.data", not "Main.data", and the session copy must land under that folder's
    // Tempfile/Session_0.
    releaseAllSessions();
    initSessions(u"C:\\ProgramData\\Main.exe.data", u"C:\\Tolvanest");
    ASSERT_TRUE(
        tolvanest_test::TestInstallation::writeFile(inst.programData() + "/Main.exe.data/SetupVersion.txt", "4.5"));
    ASSERT_TRUE(
        tolvanest_test::TestInstallation::writeFile(inst.programData() + "/Main.data/SetupVersion.txt", "wrong"));
    EXPECT_EQ(dispatch(opening("Echo", {{"SessionId", "e"}, {"InstallerName", "Setup.exe"}})).reply,
              opened({{"InstallerVersion", "4.5"}, {"result", "0"}}));
    EXPECT_TRUE(fs::exists(inst.programData() + "/Main.exe.data/Tempfile/Session_0/VellacorCAPIATLAdapter.dll"));
}

TEST_F(SessionTest, InstallerVersionIsCutTo63Characters)
{
    // 80 characters in the file, and 63 in the reply.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(dataFolder() + "/LongVersion.txt", std::string(80, '7')));
    Dispatched out = dispatch(opening("Echo", {{"SessionId", "l"}, {"InstallerName", "Long"}}));
    EXPECT_EQ(out.reply["InstallerVersion"], std::string(63, '7'));
}

// ---- start-up ---------------------------------------------------------------------------------

TEST_F(SessionTest, StartUpWritesTheVersionFileAndRecreatesPrivateSessionFolders)
{
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(dataFolder() + "/VellacorTolvanestMainVersion"),
              "Tolvanest version=1.0.23.0510");
    // The data folder and every session folder must have owner-only access, mode 0700.
    struct stat st {};
    ASSERT_EQ(stat(dataFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (int i = 0; i < kSessionSlotCount; ++i) {
        ASSERT_EQ(stat(sessionFolder(i).c_str(), &st), 0) << i;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << i;
    }
    // The session folders stop below index 32.
    EXPECT_FALSE(fs::exists(sessionFolder(32)));

    // A second start: leftovers are gone, an old version file is overwritten.
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(sessionCopy(3), "left over"));
    ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(dataFolder() + "/VellacorTolvanestMainVersion",
                                                            "Tolvanest version=0.9 and more text"));
    startSessions();
    EXPECT_FALSE(fs::exists(sessionCopy(3)));
    EXPECT_TRUE(fs::is_directory(sessionFolder(3)));
    EXPECT_EQ(tolvanest_test::TestInstallation::readFile(dataFolder() + "/VellacorTolvanestMainVersion"),
              "Tolvanest version=1.0.23.0510");
    // Every slot's age entry is reset to -1 by the restart.
    for (int i = 0; i < kSessionSlotCount; ++i)
        EXPECT_EQ(sessionTable.SessionAgeTable[i], -1);
}

// A link that someone left in the data folder in place of the session tree or
// the version file: start-up makes its own folder and file there and never
// writes, loads or deletes through the link.
struct PlantedLink {
    const char* name;   // in the data folder
    bool toFolder;      // the link points to a folder (else to a file)
    bool targetExists;  // what it points to is there
};

class PlantedLinkTest : public SessionTest, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinkTest, StartUpNeverWorksThroughIt)
{
    const PlantedLink& link = GetParam();
    // Sessions are released first, so that no loaded copy sits in the folder that is about to be
    // removed and replaced by a link.
    releaseAllSessions();
    const std::string planted = dataFolder() + "/" + link.name;
    fs::remove_all(planted);
    // The link's target lies outside the data folder, so anything written through the link would
    // show up there.
    const std::string outside = inst.root() + "/outside";
    const std::string target = outside + "/target";
    fs::create_directories(outside);
    if (link.targetExists) {
        if (link.toFolder)
            fs::create_directories(target);
        else
            ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(target, "someone's file"));
    }
    if (link.toFolder)
        fs::create_directory_symlink(target, planted);
    else
        fs::create_symlink(target, planted);

    startSessions();
    // The session must still open after start-up, with its copy placed in a real folder.
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "linked"}})).reply, opened({{"result", "0"}}));

    // Start-up replaces the link itself with its own folder or file.
    EXPECT_FALSE(fs::is_symlink(planted));
    if (link.toFolder) {
        EXPECT_TRUE(fs::is_directory(planted));
        EXPECT_TRUE(fs::exists(sessionCopy(0)));
    } else {
        EXPECT_EQ(tolvanest_test::TestInstallation::readFile(planted), "Tolvanest version=1.0.23.0510");
    }
    // What the link pointed to is as it was.
    if (!link.targetExists)
        EXPECT_FALSE(fs::exists(target));
    else if (link.toFolder)
        EXPECT_TRUE(fs::is_empty(target));
    else
        EXPECT_EQ(tolvanest_test::TestInstallation::readFile(target), "someone's file");
}

// Every combination of folder or file link with an existing or missing target; the test names are
// built from the two flags.
INSTANTIATE_TEST_SUITE_P(Session, PlantedLinkTest,
                         ::testing::Values(PlantedLink{"Tempfile", true, true}, PlantedLink{"Tempfile", true, false},
                                           PlantedLink{"VellacorTolvanestMainVersion", false, true},
                                           PlantedLink{"VellacorTolvanestMainVersion", false, false}),
                         [](const ::testing::TestParamInfo<PlantedLink>& info) {
                             return std::string(info.param.toFolder ? "SessionTree" : "VersionFile") +
                                    (info.param.targetExists ? "ToExisting" : "ToMissing");
                         });

TEST_F(SessionTest, StartUpDrawsANewValueStoreKey)
{
    uint8_t before[32];
    // Copies the current key, so the restart below can be shown to draw a different one.
    std::memcpy(before, valueStoreKey, sizeof before);
    ASSERT_EQ(dispatch(opening("Echo", {{"SessionId", "k"}})).reply, opened({{"result", "0"}}));
    // A stored value, so the restart is seen to clear a store that was not already empty.
    ASSERT_EQ(dispatch({{"FunctionName", "setTolvanestValue"},
                        {"SessionId", "k"},
                        {"channel", "c"},
                        {"domain_list", "*"},
                        {"value", "v"}})
                  .reply,
              (Reply{{"result", "0"}}));
    releaseAllSessions();
    startSessions();
    EXPECT_NE(std::memcmp(before, valueStoreKey, sizeof before), 0);
    for (int i = 0; i < kValueStoreEntries; ++i)
        EXPECT_EQ(valueEntries[i].channel, nullptr) << i;
}

// ---- result logging and the top-window watcher ------------------------------------------------

class LoggedSessionTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Logging is switched on after the base setup, so the lines collected come from this
        // test's dispatches.
        enableLogging("TolvanestSession");
    }
    // Returns, in log order, each logged line that contains the given text.
    std::vector<std::string> linesWith(const std::string& piece)
    {
        std::vector<std::string> found;
        for (const std::string& text : loggedTexts())
            if (text.find(piece) != std::string::npos)
                found.push_back(text);
        return found;
    }
};

// With hide_result, the log shows one asterisk per character of the result, while the reply still
// carries the real result.
TEST_F(LoggedSessionTest, HiddenResultIsLoggedAsAsterisksButReplied)
{
    const std::string answer = serialNumberAnswer("secret-cert", 0);
    Dispatched out =
        dispatch(opening("CAPICertGetSerialNumber",
                         {{"SessionId", "h"}, {"strCert", "secret-cert"}, {"iFlags", "0"}, {"hide_result", "true"}}));
    EXPECT_EQ(out.reply["result"], answer);
    auto lines = linesWith("Component result: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Component result: " + std::string(answer.size(), '*')), std::string::npos) << lines[0];

    // The next call on the same session omits hide_result and is logged in full, so hiding applies
    // per request, not per session.
    out = dispatch(
        {{"FunctionName", "CAPICertGetSerialNumber"}, {"SessionId", "h"}, {"strCert", "plain"}, {"iFlags", "0"}});
    lines = linesWith("Component result: ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Component result: " + serialNumberAnswer("plain", 0)), std::string::npos) << lines[1];
}

TEST_F(LoggedSessionTest, WatcherRaisesOnlyTheWindowShownDuringTheCall)
{
    // Window classes are registered once per process, and this test may run more than once in the
    // same process.
    static std::once_flag registered;
    std::call_once(registered,
                   [] { platform::registerWindowClass("SessionTestWindow", platform::defaultWindowProcedure); });
    // A window that exists before the call. The watcher must leave it alone, as it was not shown
    // during the call.
    const platform::WindowHandle before = platform::createWindow("SessionTestWindow", "Browser", true);
    ASSERT_NE(before, platform::kNoWindow);

    // The certificate text is chosen so that the call shows a window titled "Pick a certificate",
    // as the expected log lines show.
    Fields call = located({{"FunctionName", "CAPICertGetSerialNumber"},
                           {"SessionId", "ui"},
                           {"strCert", "WINDOW Pick a certificate"},
                           {"iFlags", "0"},
                           {"minServerVersion", kServer}});
    // Without a switch nothing is raised.
    ASSERT_EQ(dispatch(call).reply.count("result"), 1u);
    EXPECT_TRUE(linesWith("Set UI top: ").empty());

    // With topuidetect the watcher is switched on for this call. It raises only the window shown
    // during the call, not "Browser", and is stopped again once the call returns.
    call.push_back({"topuidetect", "true"});
    Dispatched out = dispatch(call);
    EXPECT_EQ(out.reply["result"], serialNumberAnswer("WINDOW Pick a certificate", 0));
    EXPECT_EQ(linesWith("Set top component UI: Enable").size(), 1u);
    EXPECT_EQ(linesWith("Set UI top: Pick a certificate").size(), 1u);
    EXPECT_EQ(linesWith("Set UI top: Browser").size(), 0u);
    EXPECT_FALSE(platform::isWindowTopMost(before));
    EXPECT_EQ(topWindowWatcher.windowList, nullptr) << "stopped after the call";

    // Swaps the switch for topuialldetect. That mode logs its own enable line and again raises
    // only the new window, making two raise lines in all.
    call.back() = {"topuialldetect", "true"};
    dispatch(call);
    EXPECT_EQ(linesWith("Set top all system UI: Enable").size(), 1u);
    EXPECT_EQ(linesWith("Set UI top: Pick a certificate").size(), 2u);
    EXPECT_FALSE(platform::isWindowTopMost(before));
    // Destroyed here, as the window was made by this test.
    platform::destroyWindow(before);
}

}  // namespace
}  // namespace session_test
