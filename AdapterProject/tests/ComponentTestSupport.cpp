// Shared pieces of the component function tests (see ComponentTestSupport.h).
#include "AdapterProject/tests/ComponentTestSupport.h"

#include "AdapterProject/tests/ComponentSpecTables.h"
#include "StandInComponent/JournalLine.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace component_test {

namespace fs = std::filesystem;

namespace {

// Cuts text at every separator and keeps empty pieces, so "a||b" on '|' gives "a", "", "b", and an
// empty text gives one empty piece. The table readers count on this to check field counts, because
// an empty field still takes its place.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// Splits a table on newlines and drops the empty lines. The blank lines before, after or between
// table rows then produce no records.
std::vector<std::string> tableLines(const char* table)
{
    std::vector<std::string> lines;
    for (const std::string& line : split(table, '\n'))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// name:type pairs of a field; an empty field has none.
std::vector<std::pair<std::string, std::string>> pairs(const std::string& field)
{
    // Each comma-separated item is cut at its first ':', so "strPin:BSTR,iFlags:long" gives two
    // pairs. An item without a colon is a transcription error and throws instead of producing a
    // nameless pair.
    std::vector<std::pair<std::string, std::string>> out;
    if (field.empty())
        return out;
    for (const std::string& item : split(field, ',')) {
        size_t colon = item.find(':');
        if (colon == std::string::npos)
            throw std::logic_error("transcription: no ':' in " + item);
        out.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return out;
}

// Each slot line must have exactly four '|' fields: slot number, method, argument pairs and result
// type. Any other count throws logic_error. std::stoi also throws on a slot field that does not
// start with a number.
std::vector<InterfaceSlot> readSlots()
{
    std::vector<InterfaceSlot> slots;
    for (const std::string& line : tableLines(component_spec::kInterfaceSlots)) {
        std::vector<std::string> f = split(line, '|');
        if (f.size() != 4)
            throw std::logic_error("transcription: bad slot line " + line);
        InterfaceSlot slot;
        slot.slot = std::stoi(f[0]);
        slot.method = f[1];
        for (auto& [name, type] : pairs(f[2]))
            slot.arguments.push_back({name, type});
        slot.result = f[3];
        slots.push_back(slot);
    }
    return slots;
}

// Each function line needs seven fields: index, name, method, slot, key pairs, result and checked.
// Only the exact text "yes" in the last field sets checked; any other text leaves it false.
std::vector<FunctionRow> readRows()
{
    std::vector<FunctionRow> rows;
    for (const std::string& line : tableLines(component_spec::kFunctionRows)) {
        std::vector<std::string> f = split(line, '|');
        if (f.size() != 7)
            throw std::logic_error("transcription: bad function line " + line);
        FunctionRow row;
        row.index = std::stoi(f[0]);
        row.name = f[1];
        row.method = f[2];
        row.slot = std::stoi(f[3]);
        for (auto& [key, kind] : pairs(f[4]))
            row.keys.push_back({key, kind});
        row.result = f[5];
        row.checked = f[6] == "yes";
        rows.push_back(row);
    }
    return rows;
}

// Numbers print in decimal and a null string prints as "<null>". An empty string therefore stays
// distinguishable from a null one in journal lines and BSTR answers.
std::string rendered(const Received& argument)
{
    if (argument.isNumber)
        return std::to_string(argument.number);
    return argument.text.value_or("<null>");
}

}  // namespace

// ---- the transcription -----------------------------------------------------------------

const std::vector<InterfaceSlot>& interfaceSlots()
{
    // The function-local static parses the table once, on first use, and C++ makes that
    // initialization thread-safe. A bad line throws out of this first call, and a later call tries
    // the parse again.
    static const std::vector<InterfaceSlot> slots = readSlots();
    return slots;
}

const std::vector<FunctionRow>& functionRows()
{
    static const std::vector<FunctionRow> rows = readRows();
    return rows;
}

// Linear search that returns the first slot with the row's slot number. A row naming a slot
// missing from the transcription throws.
const InterfaceSlot& slotOf(const FunctionRow& row)
{
    for (const InterfaceSlot& slot : interfaceSlots())
        if (slot.slot == row.slot)
            return slot;
    throw std::logic_error("transcription: no slot " + std::to_string(row.slot));
}

// Returns the first row with this exact name (case-sensitive). An unknown name throws rather than
// returning a placeholder row.
const FunctionRow& rowNamed(const std::string& name)
{
    for (const FunctionRow& row : functionRows())
        if (row.name == name)
            return row;
    throw std::logic_error("transcription: no function " + name);
}

bool isSecretKey(const std::string& key)
{
    // Exact, case-sensitive match against a fixed list of key names, so "strpin" or "strPin2" are
    // not counted as secret.
    for (const char* secret : {"strPin", "bPIN", "strPassword", "strPasswd", "strPwd", "strOldPwd", "strNewPwd",
                               "bPassword", "strRawKey", "strRawIV", "sB64PFX"})
        if (key == secret)
            return true;
    return false;
}

// ---- requests ------------------------------------------------------------------------------

std::string jsonText(const Members& members)
{
    // Members are written in the given order and every value is quoted as a string. A '"' in a
    // value is preceded by a backslash. A backslash is refused outright, because one already in
    // the value could not be told apart from the escape.
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            text += ", ";
        text += "\"" + members[i].first + "\": \"";
        for (char c : members[i].second) {
            if (c == '\\')
                throw std::logic_error("request values in these tests hold no backslash");
            if (c == '"')
                text += '\\';
            text += c;
        }
        text += "\"";
    }
    return text + "}";
}

// Row index 12 gives the int key at position 0 the value "1201" and the text key "strData" the
// value "strData@12". The number uses position + 1, so the first key ends in 1, not 0.
std::string sweepValue(const FunctionRow& row, size_t position)
{
    if (row.keys[position].kind == "int")
        return std::to_string(row.index) + "0" + std::to_string(position + 1);
    return row.keys[position].key + "@" + std::to_string(row.index);
}

// ---- the stand-in model ------------------------------------------------------------------

std::string StandInModel::journalLine(const InterfaceSlot& slot, const std::vector<Received>& arguments)
{
    // Each argument is rendered as in the model's answers, null strings as "<null>". The line
    // layout itself comes from standin::journalLine with the slot number and method name.
    std::vector<std::string> fields;
    for (const Received& argument : arguments)
        fields.push_back(rendered(argument));
    return standin::journalLine(slot.slot, slot.method, fields);
}

std::string StandInModel::answer(const InterfaceSlot& slot, const std::vector<Received>& arguments)
{
    // Accessors are recognized by name prefix alone. The property key is the method name after its
    // four-character prefix, so put_KeySpec and get_KeySpec share the key "KeySpec".
    const std::string& method = slot.method;
    if (method.rfind("put_", 0) == 0) {
        // at(0) throws out_of_range if a put_ call arrives with no argument. A later put of the
        // same property replaces the held value.
        properties_[method.substr(4)] = arguments.at(0);
        return "0";
    }
    if (method.rfind("get_", 0) == 0) {
        auto held = properties_.find(method.substr(4));
        // A long getter answers the held number, or "0" if nothing was put. A string getter
        // answers the held text, with "" both for an unset property and for a held null string.
        if (slot.result == "long*")
            return std::to_string(held == properties_.end() ? 0 : held->second.number);
        return held == properties_.end() ? "" : held->second.text.value_or("");
    }
    // Methods with no out value answer "0". Other long results answer their own slot number, so
    // GetErrorCode at slot 11 answers "11".
    if (slot.result == "-")
        return "0";
    if (slot.result == "long*")
        return std::to_string(slot.slot);
    if (slot.result == "BSTR*") {
        // With arguments "s", null and 3 this gives "method(s,<null>,3)".
        std::string text = method + "(";
        for (size_t i = 0; i < arguments.size(); ++i)
            text += (i ? "," : "") + rendered(arguments[i]);
        return text + ")";
    }
    // VARIANT*: the array [method, arguments...], each element's text followed by ';'.
    std::string text = method + ";";
    // Unlike the BSTR form, a null string becomes empty here. CAPIGetCertSubject with "s", "f", 1,
    // 2 gives "CAPIGetCertSubject;s;f;1;2;".
    for (const Received& argument : arguments)
        text += (argument.isNumber ? std::to_string(argument.number) : argument.text.value_or("")) + ";";
    return text;
}

// ---- the loaded library ------------------------------------------------------------------

LoadedAdapter::LoadedAdapter(const std::string& folder)
{
    // The shared counter gives every instance its own file name. dlopen on an already loaded path
    // would hand back the same image, while a fresh copy brings its own globals. The counter is
    // never reset, so names stay unique for the whole process.
    static std::atomic<int> copies{0};
    std::string copy = folder + "/VellacorCAPIATLAdapter_" + std::to_string(++copies) + ".dll";
    std::error_code failed;
    // overwrite_existing lets a name left in the folder from an earlier run be reused. Any failure
    // stops construction with error_ set and both exports null.
    fs::copy_file(ADAPTER_LIBRARY, copy, fs::copy_options::overwrite_existing, failed);
    if (failed) {
        error_ = "cannot copy the adapter library: " + failed.message();
        return;
    }
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
    // the first call. RTLD_LOCAL keeps this copy's symbols from serving other copies.
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return;
    }
    callMethod_ = reinterpret_cast<char* (*)(const char*)>(dlsym(handle_, "callMethod"));
    callJsonMapMethod_ = reinterpret_cast<char* (*)(TolvanestJson*, const char*)>(dlsym(handle_, "callJsonMapMethod"));
    // A missing export leaves its pointer null; loaded() then reports false and error_ says why.
    if (!loaded())
        error_ = "the adapter library lacks an export";
}

LoadedAdapter::~LoadedAdapter()
{
    // The copy stays loaded until the test process ends. Unloading is the
    // library tests' business; here it would only add the process-lifetime
    // objects of the copy's platform layer (kernel object table, class
    // factories) to the leak report.
}

std::string LoadedAdapter::callMethod(const std::string& request)
{
    // Call only when loaded() is true, since the export pointer is used without a check. The
    // answer is copied into the returned string, and a null answer becomes "<null>".
    const char* answer = callMethod_(request.c_str());
    return answer ? answer : "<null>";
}

std::string LoadedAdapter::callJsonMapMethod(TolvanestJson* map, const char* name)
{
    // As with callMethod, this needs loaded(); map and name are passed through unchanged.
    const char* answer = callJsonMapMethod_(map, name);
    return answer ? answer : "<null>";
}

// ---- environment ---------------------------------------------------------------------------

ComponentEnvironment::ComponentEnvironment(bool withLog)
{
    // A registry of our own naming the stand-in (the COM layer wants it
    // owned by us and writable by nobody else).
    installation_.writeComRegistry(std::string("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=") + STANDIN_COMPONENT_LIBRARY +
                                   "\n");
    journal_ = installation_.temp() + "/standin-journal.txt";

    variables_.set("TOLVANEST_STANDIN_JOURNAL", journal_);
    variables_.unset("TOLVANEST_STANDIN_FAIL");
    variables_.unset("TOLVANEST_STANDIN_FAIL_CREATE");

    if (withLog) {
        // The settings file in the Windows folder; the log in C:\logs.
        logFolder_ = installation_.drive() + "/logs";
        fs::create_directories(logFolder_);
        tolvanest_test::TestInstallation::writeFile(installation_.windows() + "/VellacorTolvanest.ini",
                                                    "[VellacorTolvanest]\r\n"
                                                    "Log File=C:\\logs\\adapter.log\r\n"
                                                    "Log Level=5\r\n");
    }
}

ComponentEnvironment::~ComponentEnvironment() = default;

std::vector<std::string> ComponentEnvironment::takeJournal()
{
    // Deleting the file after reading it means the next call sees only lines written since this
    // one. The error_code lets a missing file pass without throwing.
    std::string text = tolvanest_test::TestInstallation::readFile(journal_);
    std::error_code ignored;
    fs::remove(journal_, ignored);
    std::vector<std::string> lines;
    for (const std::string& line : split(text, '\n'))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string ComponentEnvironment::logText() const
{
    std::string text;
    if (logFolder_.empty())
        return text;
    std::error_code ignored;
    // If the folder cannot be opened, the error_code form yields no entries and the text stays
    // empty. Files are concatenated in whatever order the directory lists them.
    for (const auto& entry : fs::directory_iterator(logFolder_, ignored))
        text += tolvanest_test::TestInstallation::readFile(entry.path().string());
    return text;
}

}  // namespace component_test
