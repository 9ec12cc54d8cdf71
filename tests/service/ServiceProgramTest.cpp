// The service program VellacorTolvanestMain as a real process in an
// installation of its own: start-up with free, partly taken and fully taken
// ports, the restart note, the final clean-up by each road that reaches it
// (Suicide by window and by lock mode, a lock of the user's session), the
// debug-mode log toggle, and a crash inside a request.
#include "tests/service/ServiceTestSupport.h"

#include "Platform/KernelObjects.h"
#include "Platform/SessionNotice.h"
#include "TolvanestUtil/Message.h"
#include "tests/support/TextOrder.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace service_test;
using tolvanest_test::inOrder;
using tolvanest_test::TestInstallation;
namespace fs = std::filesystem;

namespace {

// The log closes start-up with a line ending in these 79 '=' signs, and the restart note sits
// between two of them; log lines carry a prefix, so a match is checked against a line's end, never
// the whole line.
const std::string kSeparator(79, '=');

// The numbers logged after `label` (to the end of the line), in log order,
// from the first line holding `from` on.
std::vector<int> loggedNumbers(const std::vector<std::string>& lines, const std::string& label,
                               const std::string& from = std::string())
{
    // Each match is read with atoi, which takes the leading digits after the label and gives 0
    // when none follow. For example, "[x] Session index: 2" with the label "] Session index: "
    // yields 2.
    std::vector<int> numbers;
    // With no `from`, counting starts at the first line.
    bool started = from.empty();
    for (const std::string& line : lines) {
        // Once a line holding `from` has been seen, `started` stays true, and that same line is
        // also searched for the label.
        started = started || line.find(from) != std::string::npos;
        const size_t at = line.find(label);
        if (started && at != std::string::npos)
            numbers.push_back(atoi(line.c_str() + at + label.size()));
    }
    return numbers;
}

// Suicide through the window channel, as the monitor sends it first.
void sendSuicideByWindow() { ASSERT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionSuicide)); }

// A clean end has three parts: the process exited by itself, no signal ended it, and its status is
// 0. The program's output is shown when the status differs.
void expectCleanExit(ServiceUnderTest& service)
{
    const ExitState state = service.waitForExit();
    EXPECT_TRUE(state.exited) << "the service did not end";
    EXPECT_EQ(state.signal, 0);
    EXPECT_EQ(state.code, 0) << service.outputText();
}

// ---- start-up ---------------------------------------------------------------------------

TEST(ServiceStartUp, FreePortsGiveSixDaemonsTheVersionFileAndTheSessionFolders)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing()) << service.outputText();
    const auto& ports = service.ports();
    // Read once, after startServing has returned, so every start-up line checked below is already
    // in it.
    const std::string log = service.logText();

    // inOrder requires each text to appear after the one before it. The support-port line lists
    // the three ports in the order ports() holds them, and the separator closes start-up.
    EXPECT_TRUE(inOrder(
        log,
        {"Log state: Enable", "*************************************Tolvanest*****", "Execute setting: Vellacor",
         "Compile time: ", "Git time: ", "Environment: Windows10 64 bit",
         "CopyPath: C:\\ProgramData\\VellacorTolvanest", "Execute path: ",
         "Support port: " + std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]),
         "Windows API IPC message channel: VellacorTolvanestMain.exe", "Tolvanest Version: 1.0.23.0510", "HTTPS Mode",
         "VellacorTolvanest initialization: Success", kSeparator}));
    EXPECT_EQ(countOf(log, "Detected Tolvanest crash"), 0u);
    // Three ports times two families give six daemons, so six success lines are expected.
    EXPECT_EQ(countOf(log, "launch state: Success"), 6u);
    for (int32_t port : ports) {
        const std::string p = std::to_string(port);
        // For each port, the IPv4 daemon is detected, launched and reports flags 0x20B before the
        // IPv6 one does the same with 0x21B.
        EXPECT_TRUE(inOrder(
            log, {"Detect port " + p + " state: Free", "VellacorTolvanest at 127.0.0.1:" + p + " launch state: Success",
                  "VellacorTolvanest at 127.0.0.1:" + p + " daemon flags: 0x20B", "Detect port " + p + " state: Free",
                  "VellacorTolvanest at [::1]:" + p + " launch state: Success",
                  "VellacorTolvanest at [::1]:" + p + " daemon flags: 0x21B"}));
    }
    // The open-file limits, the connection limit they give each daemon, the
    // request deadline; before the first daemon starts.
    EXPECT_TRUE(inOrder(
        log, {"Tolvanest Version: 1.0.23.0510", "Request deadline seconds: 30", "Open file limit (soft, hard): ",
              "Open file soft limit now: ", "Connection limit per daemon: ", "Detect port "}));
    struct rlimit files {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // An unlimited hard limit gets no figure to compare against, so these checks run only for a
    // finite one.
    if (files.rlim_max != RLIM_INFINITY) {
        EXPECT_NE(log.find("Open file soft limit now: " + std::to_string(files.rlim_max)), std::string::npos);
        // The soft limit is raised to the hard one, and each of the six daemons gets an equal
        // share after 256 are held back, with 16 as the floor. With a hard limit of 4096 the share
        // is (4096 - 256) / 6 = 640; with 300 it is 44 / 6 = 7, raised to 16.
        const uint64_t share = (files.rlim_max - 256) / 6;
        EXPECT_NE(log.find("Connection limit per daemon: " + std::to_string(share < 16 ? 16 : share)),
                  std::string::npos);
    }

    EXPECT_EQ(TestInstallation::readFile(service.dataFolder() + "/VellacorTolvanestMainVersion"),
              "Tolvanest version=1.0.23.0510");
    // Start-up makes Session_0 to Session_31 under Tempfile before any session is opened.
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(fs::is_directory(service.dataFolder() + "/Tempfile/Session_" + std::to_string(i))) << i;

    // Every daemon serves: a session opened through each port and family.
    for (size_t index = 0; index < ports.size(); ++index) {
        for (bool ipv6 : {false, true}) {
            HttpsReply reply;
            EXPECT_FALSE(service.openSession(index, ipv6, &reply).empty())
                << "port " << ports[index] << (ipv6 ? " [::1]" : " 127.0.0.1") << ": " << reply.error << reply.body;
            // Every reply, whatever port and family it came through, carries this header.
            EXPECT_EQ(reply.headers["x-xss-protection"], "1; mode=block");
        }
    }
    // Six sessions are open, one through each daemon, and each has its own adapter copy.
    EXPECT_EQ(service.adapterCopies().size(), 6u);

    sendSuicideByWindow();
    expectCleanExit(service);
    // The Suicide clean-up removes the copies of every session still open.
    EXPECT_TRUE(service.adapterCopies().empty());
}

struct TakenPortsCase {
    const char* name;
    // Each pair names a port by its index in ports() and the family to take, with true meaning
    // IPv6.
    std::vector<std::pair<size_t, bool>> taken;  // port index, IPv6
};

class ServiceTakenPorts : public ::testing::TestWithParam<TakenPortsCase> {};

TEST_P(ServiceTakenPorts, TheOtherDaemonsStillStart)
{
    ServiceUnderTest service;
    // The listeners live until the test ends, so the taken ports stay taken through the whole
    // start-up.
    std::vector<std::unique_ptr<PortListener>> listeners;
    for (const auto& [index, ipv6] : GetParam().taken) {
        listeners.push_back(std::make_unique<PortListener>(ipv6, service.ports()[index]));
        ASSERT_TRUE(listeners.back()->listening());
    }
    ASSERT_TRUE(service.startServing()) << service.outputText();
    const std::string log = service.logText();
    // Each taken port and family pair logs "In use, try next port" once, and only the remaining
    // pairs launch.
    EXPECT_EQ(countOf(log, "In use, try next port"), GetParam().taken.size());
    EXPECT_EQ(countOf(log, "launch state: Success"), 6 - GetParam().taken.size());

    for (size_t index = 0; index < 3; ++index) {
        for (bool ipv6 : {false, true}) {
            const std::string label =
                std::string(ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(service.ports()[index]);
            // A daemon counts as taken when any pair in the case matches both its index and its
            // family.
            bool taken = false;
            for (const auto& pair : GetParam().taken)
                taken = taken || (pair.first == index && pair.second == ipv6);
            if (taken) {
                // A taken pair gets no "VellacorTolvanest at" line, neither a launch line nor a
                // flags line.
                EXPECT_EQ(countOf(log, "VellacorTolvanest at " + label), 0u) << label;
                continue;
            }
            HttpsReply reply;
            EXPECT_FALSE(service.openSession(index, ipv6, &reply).empty()) << label << ": " << reply.error;
        }
    }
    sendSuicideByWindow();
    expectCleanExit(service);
}

// Each case is named after its `name` field, so a failure shows which ports were taken.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceTakenPorts,
                         ::testing::Values(TakenPortsCase{"SecondPortOn127001Only", {{1, false}}},
                                           TakenPortsCase{"IPv4OfOnePortIPv6OfAnother", {{0, false}, {2, true}}},
                                           TakenPortsCase{"BothFamiliesOfOnePort", {{2, false}, {2, true}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceStartUp, AllPortsTakenEndsWithStatusOne)
{
    ServiceUnderTest service;
    std::vector<std::unique_ptr<PortListener>> listeners;
    for (int32_t port : service.ports()) {
        for (bool ipv6 : {false, true}) {
            listeners.push_back(std::make_unique<PortListener>(ipv6, port));
            ASSERT_TRUE(listeners.back()->listening());
        }
    }
    // start and not startServing, since this service is never expected to serve.
    ASSERT_TRUE(service.start());
    const ExitState state = service.waitForExit();
    ASSERT_TRUE(state.exited);
    EXPECT_EQ(state.signal, 0);
    // When no daemon launches, the process exits with status 1 and no signal.
    EXPECT_EQ(state.code, 1) << service.outputText();

    const std::string log = service.logText();
    EXPECT_EQ(countOf(log, "In use, try next port"), 6u);
    EXPECT_EQ(countOf(log, "launch state: Success"), 0u);
    EXPECT_TRUE(inOrder(log, {"HTTPS Mode", "[Warning] VellacorTolvanest initialization: Fail"}));
    EXPECT_NE(service.outputText().find("start-up failed"), std::string::npos);
}

TEST(ServiceStartUp, MissingTlsCredentialsEndWithStatusOne)
{
    ServiceUnderTest service;
    // With the tls folder gone, start-up fails before any port is probed; the test requires the
    // log line the code writes in that case, and no "Detect port" line at all.
    fs::remove_all(service.dataFolder() + "/tls");
    ASSERT_TRUE(service.start());
    const ExitState state = service.waitForExit();
    ASSERT_TRUE(state.exited);
    EXPECT_EQ(state.code, 1) << service.outputText();
    const std::string log = service.logText();
    EXPECT_NE(log.find("Memory allocate fail at file: Tolvanest.cpp"), std::string::npos);
    EXPECT_EQ(countOf(log, "Detect port "), 0u);
}

struct RestartNoteCase {
    const char* name;
    // The command-line arguments the service is started with; `noted` says whether a crash note
    // must appear.
    std::vector<std::string> arguments;
    bool noted;
};

class ServiceRestartNote : public ::testing::TestWithParam<RestartNoteCase> {};

TEST_P(ServiceRestartNote, OnlyARestartIsNotedBetweenTwoSeparators)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing(GetParam().arguments)) << service.outputText();
    const std::vector<std::string> lines = service.logLines();
    size_t noted = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("[VellacorTolvanest][Warning] Detected Tolvanest crash") == std::string::npos)
            continue;
        ++noted;
        // Guards the lines[i - 1] and lines[i + 1] reads below: a note on the first or last line
        // fails here instead.
        ASSERT_TRUE(i > 0 && i + 1 < lines.size());
        // The size check ensures some prefix comes before the separator, and compare then checks
        // the line's tail.
        EXPECT_TRUE(lines[i - 1].size() > kSeparator.size() &&
                    lines[i - 1].compare(lines[i - 1].size() - kSeparator.size(), kSeparator.size(), kSeparator) == 0)
            << lines[i - 1];
        EXPECT_TRUE(lines[i + 1].size() > kSeparator.size() &&
                    lines[i + 1].compare(lines[i + 1].size() - kSeparator.size(), kSeparator.size(), kSeparator) == 0)
            << lines[i + 1];
    }
    // Only the argument "3" gives a note. "0", an empty argument and no argument at all give none,
    // and one note means exactly one.
    EXPECT_EQ(noted, GetParam().noted ? 1u : 0u);
    sendSuicideByWindow();
    expectCleanExit(service);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRestartNote,
                         ::testing::Values(RestartNoteCase{"FirstAttempt", {"0"}, false},
                                           RestartNoteCase{"EmptyArgument", {""}, false},
                                           RestartNoteCase{"NoArgument", {}, false},
                                           RestartNoteCase{"FourthAttempt", {"3"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- instructions the service does not act on -----------------------------------------------

TEST(ServiceChannel, StartStopAndRestartAreOnlyLoggedByEitherPath)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing()) << service.outputText();
    const std::string session = service.openSession();
    ASSERT_FALSE(session.empty());

    struct Instruction {
        const char* name;
        // The line logged when the instruction comes by lock mode; `missingLine` is logged by
        // either path, because nothing runs.
        const char* lockModeLine;
        const char* missingLine;
    } instructions[] = {
        {kInstructionStart, "IPC Message Lock Mode: Recivie start message", "No start function"},
        {kInstructionStop, "IPC Message Lock Mode: Recivie stop message", "No stop function"},
        {kInstructionRestart, "IPC Message Lock Mode: Recivie restart message", "No restart function"},
    };
    std::vector<std::string> expected;
    // The window path: the send returns once the service has handled it.
    for (const Instruction& instruction : instructions) {
        // The window send returns once the service has handled it, so the expected lines can be
        // added in order with no wait.
        ASSERT_TRUE(sendIPCMsgByWindow(kChannel, instruction.name)) << instruction.name;
        expected.push_back(std::string("Receive message: ") + instruction.name);
        expected.push_back(instruction.missingLine);
    }
    // Lock mode: a 100 ms hold against a poll every 50 ms, held again should a
    // busy machine keep the poller from looking in time.
    for (const Instruction& instruction : instructions) {
        bool taken = false;
        // Up to 20 sends, each followed by a wait for the lock-mode line (count 1, with the third
        // argument bounding the wait); each instruction's line is distinct, so an earlier
        // instruction cannot satisfy the wait.
        for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
            ASSERT_TRUE(sendIPCMsgByLockMode(kChannel, instruction.name)) << instruction.name;
            taken = service.waitForLog(instruction.lockModeLine, 1, 3);
        }
        ASSERT_TRUE(taken) << instruction.name << "\n" << service.logText();
        // The "No ... function" line must come after that instruction's lock-mode line, not merely
        // appear somewhere in the log.
        ASSERT_TRUE(service.waitForLogAfter(instruction.lockModeLine, instruction.missingLine));
        expected.push_back(instruction.lockModeLine);
        expected.push_back(instruction.missingLine);
    }

    // Nothing ran: the service goes on serving its session and has not cleaned up.
    const std::string log = service.logText();
    EXPECT_TRUE(inOrder(log, expected));
    // Neither the three functions nor the final clean-up ran by either path.
    for (const char* ran : {"Execute start function", "Execute stop function", "Execute restart function",
                            "Execute final function", "[TolvanestFinal]"})
        EXPECT_EQ(countOf(log, ran), 0u) << ran;
    EXPECT_TRUE(service.running());
    const HttpsReply echo = service.post(0, false, {{"FunctionName", "Echo"}, {"SessionId", session}});
    std::map<std::string, std::string> values;
    ASSERT_TRUE(replyValues(echo, values)) << echo.error << echo.body;
    EXPECT_EQ(values["result"], "0");
    // One open session, one adapter copy: the earlier instructions removed nothing.
    EXPECT_EQ(service.adapterCopies().size(), 1u);

    sendSuicideByWindow();
    expectCleanExit(service);
}

// ---- the final clean-up ------------------------------------------------------------------

enum class FinalRoad {
    SuicideByWindow,
    SuicideByLockMode,
    // The test sends this with sendIPCMsgWin, given only the channel.
    SuicideByBothPaths,  // as the monitor sends it: window first, then lock mode
    SessionLock,
    SessionDisconnect,
};

class ServiceFinalCleanUp : public ::testing::TestWithParam<FinalRoad> {};

TEST_P(ServiceFinalCleanUp, ReleasesSessionsInCreationOrderRemovesCopiesAndEnds)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing()) << service.outputText();

    // Three sessions (slots 0, 1, 2); the first is released and a fourth
    // takes its slot, so creation order (1, 2, 0) differs from slot order.
    const std::string first = service.openSession(0, false);
    const std::string second = service.openSession(1, true);
    const std::string third = service.openSession(2, false);
    ASSERT_FALSE(first.empty() || second.empty() || third.empty());
    HttpsReply released = service.post(0, true, {{"FunctionName", "TolvanestRelease"}, {"SessionId", first}});
    ASSERT_TRUE(released.replied) << released.error;
    // A release replies with an empty JSON object.
    EXPECT_EQ(released.body, "{}");
    ASSERT_FALSE(service.openSession(1, false).empty());
    // The fourth session reuses slot 0, so the log holds the slots 0, 1, 2, 0, and the live
    // sessions' creation order is the slots 1, 2, 0.
    EXPECT_EQ(loggedNumbers(service.logLines(), "] Session index: "), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(service.adapterCopies().size(), 3u);

    // Copies a crashed or failed run may leave behind, next to a file that is
    // no adapter copy.
    const std::string data = service.dataFolder();
    // Planted files: a .dll in one session folder, a hidden upper-case .DLL in the last folder, a
    // .dll in the data folder itself, and a text file that must be kept.
    ASSERT_TRUE(TestInstallation::writeFile(data + "/Tempfile/Session_7/Leftover.dll", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(data + "/Tempfile/Session_31/.hidden.DLL", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(data + "/stray.dll", "x"));
    ASSERT_TRUE(TestInstallation::writeFile(data + "/Tempfile/Session_7/notes.txt", "kept"));

    switch (GetParam()) {
    case FinalRoad::SuicideByWindow:
        sendSuicideByWindow();
        break;
    case FinalRoad::SuicideByLockMode:
        ASSERT_TRUE(sendIPCMsgByLockMode(kChannel, kInstructionSuicide));
        break;
    case FinalRoad::SuicideByBothPaths:
        ASSERT_TRUE(sendIPCMsgWin(kChannel));
        break;
    case FinalRoad::SessionLock:
        // A session-lock notice broadcast to the session; the test requires the broadcast to
        // return 1 and the same clean-up to follow.
        ASSERT_EQ(platform::broadcastSessionNotice(platform::kSessionLock), 1);
        break;
    case FinalRoad::SessionDisconnect:
        ASSERT_EQ(platform::broadcastSessionNotice(platform::kSessionRemoteDisconnect), 1);
        break;
    }
    expectCleanExit(service);

    const std::vector<std::string> lines = service.logLines();
    // Counting starts at the final clean-up's first line, so the earlier TolvanestRelease of the
    // first session is left out. The releases must follow creation order 1, 2, 0, not slot order
    // 0, 1, 2.
    EXPECT_EQ(loggedNumbers(lines, "Release session index: ", "[TolvanestFinal] Start release all adapters"),
              (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(
        inOrder(service.logText(), {"[TolvanestFinal] Start release all adapters",
                                    "[TolvanestFinal] Release adapters success", "[TolvanestFinal] Ready to suicide"}));
    // No copy may be left, the planted ones included, while the text file beside them keeps its
    // contents.
    EXPECT_EQ(service.adapterCopies(), std::vector<std::string>{});
    EXPECT_EQ(TestInstallation::readFile(data + "/Tempfile/Session_7/notes.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Roads, ServiceFinalCleanUp,
                         ::testing::Values(FinalRoad::SuicideByWindow, FinalRoad::SuicideByLockMode,
                                           FinalRoad::SuicideByBothPaths, FinalRoad::SessionLock,
                                           FinalRoad::SessionDisconnect),
                         [](const auto& info) {
                             // Gives each road a readable test name; default covers
                             // SessionDisconnect, the only value left.
                             switch (info.param) {
                             case FinalRoad::SuicideByWindow:
                                 return std::string("SuicideByWindow");
                             case FinalRoad::SuicideByLockMode:
                                 return std::string("SuicideByLockMode");
                             case FinalRoad::SuicideByBothPaths:
                                 return std::string("SuicideByBothPaths");
                             case FinalRoad::SessionLock:
                                 return std::string("SessionLock");
                             default:
                                 return std::string("SessionDisconnect");
                             }
                         });

// ---- debug mode -----------------------------------------------------------------------------

// A pulse as the monitor gives it.
void pulse(platform::Handle event)
{
    // Set, then reset at once: the event is signalled only for a moment, so a waiter that looks
    // too late misses it.
    ASSERT_TRUE(platform::setEvent(event));
    ASSERT_TRUE(platform::resetEvent(event));
}

// How many of the service's descriptors belong to the log mutex and the
// debug-mode event. The fewest seen over a few looks: other threads open
// objects of their own for a moment.
size_t debugObjectHandles(int pid, const std::string& runtime)
{
    size_t fewest = SIZE_MAX;
    // Ten looks, 30 ms apart, keeping the lowest count, so an object another thread holds briefly
    // does not inflate the figure.
    for (int look = 0; look < 10; ++look) {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            char target[PATH_MAX];
            // readlink writes no terminating NUL, so the string is built from the returned length.
            const ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
            // A descriptor closed between the listing and the readlink gives no target and is
            // skipped.
            if (length <= 0)
                continue;
            const std::string path(target, static_cast<size_t>(length));
            // Only objects under this installation's runtime folder count, whether the log mutex
            // or the debug-mode event.
            if (path.rfind(runtime, 0) == 0 && (path.find("QelLog") != std::string::npos ||
                                                path.find("VellacorTolvanest_DEBUG_MODE") != std::string::npos))
                ++count;
        }
        fewest = std::min(fewest, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return fewest;
}

TEST(ServiceDebugMode, EachPulseFlipsLoggingOnceAndNoHandleIsLeft)
{
    ServiceUnderTest service;
    // The monitor makes the event before it starts the service.
    platform::Handle event = platform::createEvent("VellacorTolvanest_DEBUG_MODE");
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(service.startServing()) << service.outputText();
    EXPECT_EQ(countOf(service.logText(), "debugStatusUpdateEvent init failed"), 0u);
    const size_t handlesBefore = debugObjectHandles(service.pid(), service.installation().runtime());
    EXPECT_GT(handlesBefore, 0u);

    // Two pulses back to back: the second comes while the toggle thread is
    // still busy with the first, and must not be lost.
    pulse(event);
    pulse(event);
    // Two pulses turn logging off, then on again: two "Log state: Enable" lines, one from start-up
    // and one from the second pulse.
    ASSERT_TRUE(service.waitForLog("Log state: Enable", 2)) << service.logText();
    std::vector<std::string> lines = service.logLines();
    size_t disabled = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Log state: Disable") == std::string::npos)
            continue;
        ++disabled;
        // Nothing is written while logging is off: the next line is the
        // engine's own when the settings are loaded again.
        ASSERT_LT(i + 1, lines.size());
        EXPECT_NE(lines[i + 1].find("Log Enable '"), std::string::npos) << lines[i + 1];
    }
    // The two pulses give exactly one Disable, so neither pulse was lost or doubled.
    EXPECT_EQ(disabled, 1u);

    // Many more flips leave no handle behind.
    for (int i = 0; i < 10; ++i)
        pulse(event);
    // Ten more pulses make five more off-and-on pairs, for 1 + 1 + 5 = 7 Enable lines and 1 + 5 =
    // 6 Disable lines.
    ASSERT_TRUE(service.waitForLog("Log state: Enable", 7)) << service.logText();
    EXPECT_EQ(countOf(service.logText(), "Log state: Disable"), 6u);
    // After twelve flips the service holds as many of these objects as it did before the first
    // one.
    EXPECT_EQ(debugObjectHandles(service.pid(), service.installation().runtime()), handlesBefore);

    sendSuicideByWindow();
    expectCleanExit(service);
    // Closed only once the service has ended, so the event exists for the service's whole run.
    platform::closeHandle(event);
}

TEST(ServiceDebugMode, WithoutTheEventAtStartPulsesChangeNothing)
{
    ServiceUnderTest service;
    ASSERT_TRUE(service.startServing()) << service.outputText();
    EXPECT_NE(service.logText().find("[Error] Tolvanest debugStatusUpdateEvent init failed. "), std::string::npos);

    // The event exists only from this point, after the service has started, and the service does
    // not look at it.
    platform::Handle event = platform::createEvent("VellacorTolvanest_DEBUG_MODE");
    ASSERT_NE(event, nullptr);
    pulse(event);
    // Logging still on: a request is logged after the pulse.
    ASSERT_FALSE(service.openSession().empty());
    sendSuicideByWindow();
    expectCleanExit(service);
    // The pulse never turned logging off, and the final clean-up was still logged to its end.
    EXPECT_EQ(countOf(service.logText(), "Log state: Disable"), 0u);
    EXPECT_NE(service.logText().find("[TolvanestFinal] Ready to suicide"), std::string::npos);
    platform::closeHandle(event);
}

// ---- a crash ------------------------------------------------------------------------------------

TEST(ServiceCrash, AFaultInsideARequestLeavesOneDump)
{
    ServiceUnderTest service;
    // The crash handler, not the sanitizer, takes the fault.
    ASSERT_TRUE(service.startServing(
        {"0"}, {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
                "allow_user_segv_handler=1:detect_leaks=0"}))
        << service.outputText();
    const std::string id = service.openSession();
    ASSERT_FALSE(id.empty());

    // createFolder with the path "CRASH" makes the service fault while handling the request, so no
    // reply arrives.
    const HttpsReply reply =
        service.post(0, false, {{"FunctionName", "createFolder"}, {"SessionId", id}, {"bPath", "CRASH"}});
    EXPECT_FALSE(reply.replied);
    const ExitState state = service.waitForExit();
    ASSERT_TRUE(state.exited);
    // The process ended through a signal, not by returning an exit status.
    EXPECT_NE(state.signal, 0) << "exit code " << state.code;

    const std::vector<std::string> dumps = service.dumpFiles();
    // Exactly one dump file, whose first line is the "TolvanestCrashDump 1" header.
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(TestInstallation::readFile(dumps[0]).rfind("TolvanestCrashDump 1\n", 0), 0u);
}

}  // namespace
