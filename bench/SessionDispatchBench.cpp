// The session core's share of one page request: dispatchRequest answering
// "Echo" on an open session (what bench/https-load.sh sends over and over),
// the whole request outside TLS and HTTP (the Base64 body decoded, parsed,
// dispatched and the reply written as text), and a session opened and
// released again (the adapter copied, loaded, initialised, unloaded, deleted).
//
// The run gets a throw-away installation of its own (a home folder holding
// the drive root at its default place, data, temp and runtime folders, the
// system libraries, an allow-list of page origins) and uses the build's
// program folder for the adapter and the stand-in component. Logging stays
// off, as in the installed service by default.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/WideText.h"
#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Tool.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPageOrigin[] = "https://bench.example";
constexpr char kPathId[] = "FB7383CA46A949168E1DCCFB45911CEC";

std::string windowsShaped(const std::string& nativePath)
{
    std::string path = "Z:" + nativePath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

bool writeFile(const fs::path& path, const std::string& text, mode_t mode)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    return written && chmod(path.c_str(), mode) == 0;
}

// The value of "SessionID" in a reply map, or "".
std::string replySessionId(const TolvanestJson* reply)
{
    for (const TolvanestJsonEntry& entry : jsonMapEntries(reply))
        if (std::strcmp(entry.key, "SessionID") == 0 && entry.value)
            return entry.value;
    return "";
}

std::string echoRequest(const std::string& sessionId)
{
    return R"({"FunctionName":"Echo","SessionId":")" + sessionId + R"("})";
}

// What a page sends to open a session: Echo without a session id.
std::string openingRequest()
{
    return std::string(R"({"FunctionName":"TolvanestEcho","PathID":")") + kPathId +
           R"(","minServerVersion":"1.0.0.0"})";
}

// The installation and one open session, made on first use and removed at exit.
class OpenSession {
public:
    static OpenSession& get()
    {
        static OpenSession session;
        return session;
    }

    bool ready() const { return !sessionId_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& sessionId() const { return sessionId_; }
    // The list file named by a native path, or by the Windows-shaped one under
    // "C:\" (mapped onto the drive root on every use).
    std::string nativeListPath() const { return (drive() / "AllowedOrigins.txt").string(); }
    static std::string windowsListPath() { return "C:\\AllowedOrigins.txt"; }

    ~OpenSession()
    {
        {
            std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
            releaseAllSessions();
        }
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
    }

private:
    OpenSession()
    {
        char pattern[] = "/tmp/tolvanest-dispatch-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no temporary folder";
            return;
        }
        root_ = pattern;
        // The drive root where the service finds it by default: under the home
        // folder, made 0700 on first use.
        const fs::path drive = this->drive();
        std::error_code failed;
        for (const fs::path& folder :
             {drive / "ProgramData", drive / "Windows", root_ / "temp", root_ / "runtime", root_ / "desktop"})
            fs::create_directories(folder, failed);
        for (const fs::path& folder : {root_ / "home/.local", root_ / "home/.local/share",
                                       root_ / "home/.local/share/tolvanest", drive, root_ / "temp", root_ / "runtime"})
            fs::permissions(folder, fs::perms::owner_all, failed);
        fs::create_directory_symlink(TOLVANEST_BENCH_SYSTEM32_DIR, drive / "Windows/System32", failed);
        if (failed) {
            error_ = "installation folders: " + failed.message();
            return;
        }
        setenv("HOME", (root_ / "home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("TOLVANEST_DRIVE");
        setenv("TOLVANEST_PROGRAMDATA", (drive / "ProgramData").c_str(), 1);
        setenv("TOLVANEST_WINDIR", (drive / "Windows").c_str(), 1);
        setenv("TOLVANEST_TEMP", (root_ / "temp").c_str(), 1);
        setenv("TOLVANEST_RUNTIME", (root_ / "runtime").c_str(), 1);
        setenv("TOLVANEST_DESKTOP", (root_ / "desktop").c_str(), 1);
        setenv("TOLVANEST_COM_REGISTRY", TOLVANEST_BENCH_PROGRAM_DIR "/ComRegistry.ini", 1);
        if (!writeFile(nativeListPath(), std::string(kPageOrigin) + "\n", 0600)) {
            error_ = "allow-list file";
            return;
        }
        setenv("TOLVANEST_ALLOWED_ORIGINS", nativeListPath().c_str(), 1);

        initSessions(u"C:\\ProgramData\\VellacorTolvanestMain",
                     platform::utf16Of(windowsShaped(TOLVANEST_BENCH_PROGRAM_DIR)).c_str());
        TolvanestJson* request = parseJsonMap(openingRequest().c_str());
        TolvanestJson* reply = request ? dispatchRequest(request, kPageOrigin) : nullptr;
        sessionId_ = replySessionId(reply);
        if (sessionId_.empty())
            error_ = "no session opened";
        freeJsonMap(reply);
        freeJsonMap(request);

        // A list file changed within the last two seconds is read again on every
        // request (its stamp could still change unseen); time the settled state.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }

    fs::path drive() const { return root_ / "home/.local/share/tolvanest/drive_c"; }

    fs::path root_;
    std::string sessionId_;
    std::string error_;
};

// The allow-list named by its native path (0) or Windows-shaped under "C:\"
// (1), as when it lies in a program folder on the drive.
void useListPath(const OpenSession& session, int64_t windowsShapedPath)
{
    const std::string path = windowsShapedPath ? OpenSession::windowsListPath() : session.nativeListPath();
    setenv("TOLVANEST_ALLOWED_ORIGINS", path.c_str(), 1);
}

void Dispatch_EchoOnOpenSession(benchmark::State& state)
{
    OpenSession& session = OpenSession::get();
    if (!session.ready()) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    useListPath(session, state.range(0));
    TolvanestJson* request = parseJsonMap(echoRequest(session.sessionId()).c_str());
    for (auto _ : state) {
        TolvanestJson* reply = dispatchRequest(request, kPageOrigin);
        benchmark::DoNotOptimize(reply);
        freeJsonMap(reply);
    }
    freeJsonMap(request);
    useListPath(session, 0);
}
BENCHMARK(Dispatch_EchoOnOpenSession)->ArgName("windowsPath")->Arg(0)->Arg(1);

// What the front end does around the dispatcher: the field's Base64 decoded,
// the request parsed, dispatched, and the reply map written as text.
void Dispatch_EchoRequestToReplyText(benchmark::State& state)
{
    OpenSession& session = OpenSession::get();
    if (!session.ready()) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    char* body = base64Encode(echoRequest(session.sessionId()).c_str());
    for (auto _ : state) {
        char* decoded = urlBase64Decode(body);
        TolvanestJson* request = parseJsonMap(decoded);
        TolvanestJson* reply = dispatchRequest(request, kPageOrigin);
        char* text = jsonMapToText(reply);
        benchmark::DoNotOptimize(text);
        wipeFreeText(text);
        freeJsonMap(reply);
        freeJsonMap(request);
        wipeFreeText(decoded);
    }
    std::free(body);
}
BENCHMARK(Dispatch_EchoRequestToReplyText);

// One session's whole life beside the open one: opened (a new id, the
// adapter copied into the slot's folder, loaded, initialised, both
// handshakes) and released again ("TolvanestRelease": the adapter told,
// unloaded, its copy deleted).
void Dispatch_OpenAndReleaseSession(benchmark::State& state)
{
    OpenSession& session = OpenSession::get();
    if (!session.ready()) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    TolvanestJson* opening = parseJsonMap(openingRequest().c_str());
    for (auto _ : state) {
        TolvanestJson* reply = dispatchRequest(opening, kPageOrigin);
        const std::string id = replySessionId(reply);
        freeJsonMap(reply);
        if (id.empty()) {
            state.SkipWithError("no session opened");
            break;
        }
        const std::string closing = R"({"FunctionName":"TolvanestRelease","SessionId":")" + id + R"("})";
        TolvanestJson* release = parseJsonMap(closing.c_str());
        freeJsonMap(dispatchRequest(release, kPageOrigin));
        freeJsonMap(release);
    }
    freeJsonMap(opening);
}
BENCHMARK(Dispatch_OpenAndReleaseSession)->Unit(benchmark::kMicrosecond);

}  // namespace
