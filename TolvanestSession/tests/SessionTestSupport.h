// The session tests' installation: a fresh test installation with a program
// folder "C:\Tolvanest" holding an adapter library as Qel\VellacorCAPIATLAdapter.dll
// (the delivered one or a fake), the stand-in component registered, an
// allow-list of page origins, and the sessions started on the data folder
// "C:\ProgramData\VellacorTolvanestMain". Requests go in as the front end
// hands them over: a map parsed from a flat JSON text, and the page origin.
#pragma once

#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/tests/FrontLogFixture.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace session_test {

inline constexpr char kPageOrigin[] = "https://page.example";
inline constexpr char kOtherOrigin[] = "https://other.example";   // allowed too
inline constexpr char kForeignOrigin[] = "https://evil.example";  // not on the list
inline constexpr char kAdapterVersion[] = "1,1,20,1105";

using Fields = std::vector<std::pair<std::string, std::string>>;
using Reply = std::map<std::string, std::string>;

// Environment variables set for one test and put back afterwards.
using tolvanest_test::ScopedEnvironment;

// The request as a flat JSON object text.
inline std::string flatJson(const Fields& fields)
{
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string text = "{";
    for (const auto& [key, value] : fields) {
        if (text.size() > 1)
            text += ",";
        text += quoted(key) + ":" + quoted(value);
    }
    return text + "}";
}

// Every entry of a reply map ("<none>" for an entry without a value).
inline Reply replyOf(const TolvanestJson* map)
{
    Reply reply;
    for (int32_t i = 0; i < map->count; ++i)
        reply[map->entries[i].key] = map->entries[i].value ? map->entries[i].value : "<none>";
    return reply;
}

// What dispatchRequest answered: nothing (no reply) or a reply map.
struct Dispatched {
    bool replied = false;
    Reply reply;
};

inline Dispatched dispatchFields(const Fields& fields, const std::string& origin)
{
    Dispatched out;
    std::string text = flatJson(fields);
    TolvanestJson* request = parseJsonMap(text.c_str());
    EXPECT_NE(request, nullptr) << text;
    if (!request)
        return out;
    TolvanestJson* reply = dispatchRequest(request, origin.c_str());
    freeJsonMap(request);
    if (reply) {
        out.replied = true;
        out.reply = replyOf(reply);
        freeJsonMap(reply);
    }
    return out;
}

// Releases every session, oldest first, under sessionLock, as the service's
// final clean-up does.
inline void releaseAllSessions()
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    ::releaseAllSessions();
}

inline int liveSessions()
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    int live = 0;
    for (const SessionSlot& slot : sessionTable.slots)
        live += slot.id && slot.id[0] ? 1 : 0;
    return live;
}

// The slot holding exactly this id, or -1.
inline int slotOf(const std::string& id)
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    for (int i = 0; i < kSessionSlotCount; ++i)
        if (sessionTable.slots[i].id && id == sessionTable.slots[i].id)
            return i;
    return -1;
}

inline bool isGeneratedId(const std::string& id)
{
    if (id.size() != 12 || id.substr(8) != "_SID")
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'Z')))
            return false;
    return true;
}

class SessionTest : public log_test::FrontLogTest {
protected:
    // The adapter library installed as the program folder's Qel\VellacorCAPIATLAdapter.dll.
    virtual std::string adapterLibrary() const { return ADAPTER_LIBRARY; }

    void SetUp() override
    {
        ASSERT_TRUE(inst.installSystemLibraries());
        ASSERT_NE(inst.writeComRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n"), "");

        const std::string origins = inst.root() + "/AllowedOrigins.txt";
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(
            origins, std::string(kPageOrigin) + "\n" + kOtherOrigin + "\nhttp://localhost:8080\n"));
        ASSERT_EQ(chmod(origins.c_str(), 0600), 0);
        env.set("TOLVANEST_ALLOWED_ORIGINS", origins);

        for (const char* name : {"TOLVANEST_STANDIN_FAIL", "TOLVANEST_STANDIN_FAIL_CREATE", "TOLVANEST_STANDIN_JOURNAL",
                                 "FAKE_ADAPTER_VERSION", "FAKE_ADAPTER_UNLOCK"})
            env.unset(name);
        env.set("FAKE_ADAPTER_JOURNAL", journalPath());

        if (!adapterLibrary().empty())
            installAdapter(adapterLibrary());
        startSessions();
    }

    void TearDown() override { releaseAllSessions(); }

    void startSessions() { initSessions(u"C:\\ProgramData\\VellacorTolvanestMain", u"C:\\Tolvanest"); }

    void installAdapter(const std::string& library)
    {
        namespace fs = std::filesystem;
        fs::create_directories(programFolder() + "/Qel");
        fs::copy_file(library, installedAdapter(), fs::copy_options::overwrite_existing);
        fs::permissions(installedAdapter(), fs::perms(0755));
    }

    // Native paths.
    std::string programFolder() const { return inst.drive() + "/Tolvanest"; }
    std::string installedAdapter() const { return programFolder() + "/Qel/VellacorCAPIATLAdapter.dll"; }
    std::string dataFolder() const { return inst.programData() + "/VellacorTolvanestMain"; }
    std::string sessionFolder(int slot) const { return dataFolder() + "/Tempfile/Session_" + std::to_string(slot); }
    std::string sessionCopy(int slot) const { return sessionFolder(slot) + "/VellacorCAPIATLAdapter.dll"; }
    std::string journalPath() const { return inst.root() + "/adapter-journal.txt"; }

    // The fake adapter's journal lines whose function is `function`.
    std::vector<std::string> journalLines(const std::string& function = "") const
    {
        std::vector<std::string> lines;
        std::string text = tolvanest_test::TestInstallation::readFile(journalPath());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            size_t tab = line.find('\t');
            std::string lineFunction = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            if (function.empty() || lineFunction == function)
                lines.push_back(line);
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
        return lines;
    }

    Dispatched dispatch(const Fields& fields, const std::string& origin = kPageOrigin)
    {
        return dispatchFields(fields, origin);
    }

    ScopedEnvironment env;
};

// Where the page says the adapter is (the path table's entry).
inline const Fields kAdapterLocation = {{"LibDir", "Qel"}, {"ComName", "VellacorCAPIATLAdapter"}};

// The fields with the adapter's location in front (a later field of the same
// name wins, as in JSON.parse).
inline Fields located(const Fields& fields)
{
    Fields out = kAdapterLocation;
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

// A request that opens a session: the adapter's location, the function, the
// server version the page demands, then any further fields.
inline Fields opening(const std::string& function, Fields more = {})
{
    Fields fields = located({{"FunctionName", function}, {"minServerVersion", "1.0.23.0510"}});
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

}  // namespace session_test
