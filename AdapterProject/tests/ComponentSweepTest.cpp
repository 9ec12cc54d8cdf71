// The 127 component functions through the delivered library's exports,
// against the test's own transcription of the interface and the function
// table: every function by index and by name reaches its slot with its keys in
// argument order; every checked key left out, with and without the key check;
// the answer of each result kind on each outcome; texts that are not ASCII,
// empty values, and the log lines of the call pattern.
#include "AdapterProject/tests/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace component_test;

namespace {

constexpr char kKeyCheckOn[] = "AdapterJsonKeyCheck";

std::string swappedCase(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        c = std::isupper(u) ? char(std::tolower(u)) : char(std::toupper(u));
    }
    return out;
}

// The members of a sweep request for a row: its keys with their sweep values,
// except the one at `leaveOut` (-1: none).
Members sweepKeys(const FunctionRow& row, int leaveOut = -1)
{
    Members members;
    for (size_t p = 0; p < row.keys.size(); ++p)
        if (int(p) != leaveOut)
            members.emplace_back(row.keys[p].key, sweepValue(row, p));
    return members;
}

// What the component receives for the sweep request: the method's arguments
// in the interface's order, each taken from the key at the same position.
std::vector<Received> sweepArguments(const FunctionRow& row, int leaveOut = -1)
{
    const InterfaceSlot& slot = slotOf(row);
    std::vector<Received> arguments;
    for (size_t p = 0; p < slot.arguments.size(); ++p) {
        bool number = slot.arguments[p].type == "long";
        bool missing = int(p) == leaveOut;
        std::string value = sweepValue(row, p);
        if (number)
            arguments.push_back(Received::integer(missing ? 0 : std::stol(value)));
        else
            arguments.push_back(Received::string(missing ? std::nullopt : std::optional<std::string>(value)));
    }
    return arguments;
}

Members withSelection(const Members& keys, const std::string& name, const std::string* index)
{
    Members members{{"FunctionName", name}};
    if (index)
        members.emplace_back("TolvanestFunctionIndex", *index);
    members.insert(members.end(), keys.begin(), keys.end());
    return members;
}

class ComponentSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        adapter = std::make_unique<LoadedAdapter>(environment.installation().temp());
        ASSERT_TRUE(adapter->loaded()) << adapter->error();
    }

    // Calls the row by index (with its exact name) or by name (no index, the
    // name's letters in the other case), and checks journal and answer.
    void expectReached(const FunctionRow& row, bool byIndex, const Members& keys,
                       const std::vector<Received>& arguments, StandInModel& model)
    {
        std::string index = std::to_string(row.index);
        std::string name = byIndex ? row.name : swappedCase(row.name);
        std::string answer = adapter->callMethod(jsonText(withSelection(keys, name, byIndex ? &index : nullptr)));
        const InterfaceSlot& slot = slotOf(row);
        std::vector<std::string> journal = environment.takeJournal();
        ASSERT_EQ(journal.size(), 1u) << row.name << (byIndex ? " by index" : " by name");
        EXPECT_EQ(journal[0], StandInModel::journalLine(slot, arguments)) << row.name;
        EXPECT_EQ(answer, model.answer(slot, arguments)) << row.name;
    }

    // Calls the row by index with the key check asked for on top of the keys:
    // a checked function answers "61016" without calling the component, any
    // other reaches its method with these arguments.
    void expectKeyCheckOutcome(const FunctionRow& row, const Members& keys, const std::vector<Received>& arguments,
                               StandInModel& model)
    {
        Members checkedKeys = keys;
        checkedKeys.emplace_back(kKeyCheckOn, "true");
        if (row.checked) {
            std::string index = std::to_string(row.index);
            EXPECT_EQ(adapter->callMethod(jsonText(withSelection(checkedKeys, row.name, &index))), "61016");
            EXPECT_TRUE(environment.takeJournal().empty());
        } else {
            expectReached(row, true, checkedKeys, arguments, model);
        }
    }

    ComponentEnvironment environment;
    std::unique_ptr<LoadedAdapter> adapter;
};

}  // namespace

// The transcription itself: the function table's keys are the interface's
// argument names in order, kinds fit the argument types, results the out
// types, the counts are the table's own, and slots 7-117 each serve a function.
TEST(ComponentTranscription, TableAndInterfaceAgree)
{
    const auto& rows = functionRows();
    const auto& slots = interfaceSlots();
    ASSERT_EQ(rows.size(), 127u);
    ASSERT_EQ(slots.size(), 111u);
    std::map<std::string, int> results;
    int checked = 0;
    std::set<int> slotsUsed;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FunctionRow& row = rows[i];
        const InterfaceSlot& slot = slotOf(row);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.index, int(i));
        EXPECT_EQ(row.method, slot.method);
        ASSERT_EQ(row.keys.size(), slot.arguments.size());
        for (size_t p = 0; p < row.keys.size(); ++p) {
            EXPECT_EQ(row.keys[p].key, slot.arguments[p].name);
            const std::string& kind = row.keys[p].kind;
            const std::string& type = slot.arguments[p].type;
            EXPECT_TRUE((type == "BSTR" && (kind == "text" || kind == "PIN")) || (type == "long" && kind == "int") ||
                        (type == "VARIANT" && kind == "variant"));
        }
        const std::map<std::string, std::string> outOf{
            {"none", "-"}, {"text", "BSTR*"}, {"long", "long*"}, {"VARIANT", "VARIANT*"}};
        EXPECT_EQ(outOf.at(row.result), slot.result);
        results[row.result]++;
        checked += row.checked;
        slotsUsed.insert(row.slot);
    }
    EXPECT_EQ(results["text"], 58);
    EXPECT_EQ(results["long"], 41);
    EXPECT_EQ(results["none"], 26);
    EXPECT_EQ(results["VARIANT"], 2);
    EXPECT_EQ(checked, 98);
    EXPECT_EQ(slotsUsed.size(), 111u);
    for (size_t s = 0; s < slots.size(); ++s)
        EXPECT_EQ(slots[s].slot, int(7 + s));
}

// Every function by its index and then by its name (other case, no index),
// with a distinct value for every key: the right slot, every argument in
// order, and the stand-in's answer turned into the right text.
TEST_F(ComponentSweep, EveryFunctionByIndexAndByName)
{
    StandInModel model;
    for (bool byIndex : {true, false})
        for (const FunctionRow& row : functionRows())
            expectReached(row, byIndex, sweepKeys(row), sweepArguments(row), model);
}

// Each key left out in turn: with "AdapterJsonKeyCheck" "true" a checked
// function answers "61016" and the component is not called; without it (and
// for "GetVersion" in both cases) the method gets the null string or 0 for
// exactly that argument.
TEST_F(ComponentSweep, EachKeyLeftOut)
{
    StandInModel model;
    for (const FunctionRow& row : functionRows()) {
        for (size_t p = 0; p < row.keys.size(); ++p) {
            SCOPED_TRACE(row.name + " without " + row.keys[p].key);
            Members keys = sweepKeys(row, int(p));
            expectKeyCheckOutcome(row, keys, sweepArguments(row, int(p)), model);
            expectReached(row, true, keys, sweepArguments(row, int(p)), model);
        }
    }
}

// A parameter sent with the encrypt flag that cannot be decrypted (a wrong or
// a short share secret) counts as a missing key: with the check asked for a
// checked function answers "61016" without calling the component; without it
// the method gets the null string or 0 there. "GetVersion" reads its "flag"
// with the check off, and a function without parameters reads none.
TEST_F(ComponentSweep, AValueThatCannotBeDecryptedCountsAsMissing)
{
    // "1234" encrypted as a page does under the secret's first 32 bytes
    // "0123456789ABCDEF0123456789ABCDEF".
    const std::string cipher = "21f84cfd266cb13b1558925cd010e9bd";
    const std::pair<const char*, const char*> secrets[] = {{"wrong secret", "FEDCBA9876543210FEDCBA9876543210"},
                                                           {"short secret", "0123456789ABCDEF"}};
    const std::pair<const char*, size_t> parameters[] = {
        {"CAPIPureSign", 0}, {"CAPIPureSign", 3}, {"CAPISign", 5}, {"GetVersion", 0}};
    StandInModel model;
    for (const auto& [secretName, secret] : secrets) {
        for (const auto& [name, position] : parameters) {
            const FunctionRow& row = rowNamed(name);
            const std::string& key = row.keys[position].key;
            SCOPED_TRACE(row.name + ", " + key + ", " + secretName);
            Members keys = sweepKeys(row, int(position));
            keys.emplace_back(key, cipher);
            keys.emplace_back(key + "_TolvanestEncryptFlag", "true");
            keys.emplace_back("Tolvanest_share_secret", secret);
            const std::vector<Received> arguments = sweepArguments(row, int(position));

            expectKeyCheckOutcome(row, keys, arguments, model);
            expectReached(row, true, keys, arguments, model);
        }
    }
    const FunctionRow& none = rowNamed("GetErrorCode");
    Members keys{{"strData", cipher}, {"strData_TolvanestEncryptFlag", "true"}, {kKeyCheckOn, "true"}};
    expectReached(none, true, keys, {}, model);
}

// Only "true" (any case) asks for the check.
TEST_F(ComponentSweep, OnlyTrueAsksForTheKeyCheck)
{
    const FunctionRow& row = rowNamed("CAPIPureSign");
    StandInModel model;
    for (const char* setting : {"TRUE", "True"}) {
        Members keys = sweepKeys(row, 3);
        keys.emplace_back(kKeyCheckOn, setting);
        std::string index = "39";
        EXPECT_EQ(adapter->callMethod(jsonText(withSelection(keys, row.name, &index))), "61016") << setting;
        EXPECT_TRUE(environment.takeJournal().empty());
    }
    for (const char* setting : {"false", "1", "yes", ""}) {
        SCOPED_TRACE(setting);
        Members keys = sweepKeys(row, 3);
        keys.emplace_back(kKeyCheckOn, setting);
        expectReached(row, true, keys, sweepArguments(row, 3), model);
    }
}

// Functions without parameters never refuse, whatever the request asks.
TEST_F(ComponentSweep, FunctionsWithoutParametersNeverRefuse)
{
    StandInModel model;
    for (const FunctionRow& row : functionRows()) {
        if (!row.keys.empty())
            continue;
        SCOPED_TRACE(row.name);
        expectReached(row, true, {{kKeyCheckOn, "true"}}, {}, model);
    }
}

// ---- answers by result kind and outcome ---------------------------------------------------

namespace {

enum class Outcome { Success, FailingArgument, FailingMethod, MissingKeyChecked, MissingKey };

struct AnswerCase {
    const char* function;
    Outcome outcome;
    const char* expected;
};

// text: CAPICertGetSubject (strCert, iFlags); long: CAPIPureSign; none:
// CAPISetDisplayMessageFont (font, size); VARIANT: CAPIGetCertSubject. The
// first text key carries "E_FAIL" or is the one left out.
const AnswerCase kAnswerCases[] = {
    {"CAPICertGetSubject", Outcome::Success, "CAPICertGetSubject(cert-a,17)"},
    {"CAPICertGetSubject", Outcome::FailingArgument, "61011"},
    {"CAPICertGetSubject", Outcome::FailingMethod, "61011"},
    {"CAPICertGetSubject", Outcome::MissingKeyChecked, "61016"},
    {"CAPICertGetSubject", Outcome::MissingKey, "CAPICertGetSubject(<null>,17)"},
    {"CAPIPureSign", Outcome::Success, "30"},
    {"CAPIPureSign", Outcome::FailingArgument, "61011"},
    {"CAPIPureSign", Outcome::FailingMethod, "61011"},
    {"CAPIPureSign", Outcome::MissingKeyChecked, "61016"},
    {"CAPIPureSign", Outcome::MissingKey, "30"},
    {"CAPISetDisplayMessageFont", Outcome::Success, "0"},
    {"CAPISetDisplayMessageFont", Outcome::FailingArgument, "61011"},
    {"CAPISetDisplayMessageFont", Outcome::FailingMethod, "61011"},
    {"CAPISetDisplayMessageFont", Outcome::MissingKeyChecked, "61016"},
    {"CAPISetDisplayMessageFont", Outcome::MissingKey, "0"},
    {"CAPIGetCertSubject", Outcome::Success, "CAPIGetCertSubject;subject-a;field-a;3;-4;"},
    {"CAPIGetCertSubject", Outcome::FailingArgument, "61011"},
    {"CAPIGetCertSubject", Outcome::FailingMethod, "61011"},
    {"CAPIGetCertSubject", Outcome::MissingKeyChecked, "61016"},
    {"CAPIGetCertSubject", Outcome::MissingKey, "CAPIGetCertSubject;;field-a;3;-4;"},
};

Members answerCaseKeys(const std::string& function)
{
    if (function == "CAPICertGetSubject")
        return {{"strCert", "cert-a"}, {"iFlags", "17"}};
    if (function == "CAPIPureSign")
        return {
            {"strData", "data-a"}, {"strSubject", "subject-a"}, {"iFlags", "1"}, {"iHashalg", "2"}, {"iKeyUsage", "3"}};
    if (function == "CAPISetDisplayMessageFont")
        return {{"font", "font-a"}, {"size", "12"}};
    return {{"subject", "subject-a"}, {"field", "field-a"}, {"flag", "3"}, {"keyUsage", "-4"}};
}

}  // namespace

TEST_F(ComponentSweep, AnswerByResultKindAndOutcome)
{
    for (const AnswerCase& c : kAnswerCases) {
        const FunctionRow& row = rowNamed(c.function);
        SCOPED_TRACE(std::string(c.function) + " outcome " + std::to_string(int(c.outcome)));
        Members keys = answerCaseKeys(c.function);
        tolvanest_test::ScopedEnvironment failing;
        switch (c.outcome) {
        case Outcome::Success:
            break;
        case Outcome::FailingArgument:
            keys[0].second = "E_FAIL";
            break;
        case Outcome::FailingMethod:
            failing.set("TOLVANEST_STANDIN_FAIL", std::string("SetCodePage, ") + row.method);
            break;
        case Outcome::MissingKeyChecked:
            keys.erase(keys.begin());
            keys.emplace_back(kKeyCheckOn, "true");
            break;
        case Outcome::MissingKey:
            keys.erase(keys.begin());
            break;
        }
        std::string index = std::to_string(row.index);
        EXPECT_EQ(adapter->callMethod(jsonText(withSelection(keys, row.name, &index))), c.expected);
        size_t calls = environment.takeJournal().size();
        EXPECT_EQ(calls, c.outcome == Outcome::MissingKeyChecked ? 0u : 1u);
    }
    // A failure leaves nothing behind: the next call answers normally.
    std::string index = "33";
    EXPECT_EQ(adapter->callMethod(
                  jsonText(withSelection(answerCaseKeys("CAPICertGetSubject"), "CAPICertGetSubject", &index))),
              "CAPICertGetSubject(cert-a,17)");
}

// A text answer that is a null or an empty string gives the empty text.
TEST_F(ComponentSweep, NullAndEmptyTextAnswersGiveTheEmptyText)
{
    EXPECT_EQ(adapter->callMethod(jsonText({{"FunctionName", "GetHashAlgorithm"}, {"TolvanestFunctionIndex", "76"}})),
              "");
    EXPECT_EQ(adapter->callMethod(
                  jsonText({{"FunctionName", "PutHashAlgorithm"}, {"TolvanestFunctionIndex", "77"}, {"pVal", ""}})),
              "0");
    EXPECT_EQ(adapter->callMethod(jsonText(
                  {{"FunctionName", "TolvanestProperty_propget_HashAlgorithm"}, {"TolvanestFunctionIndex", "1"}})),
              "");
    std::vector<std::string> journal = environment.takeJournal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1], "68\tput_HashAlgorithm\t");  // empty, not "<null>"
}

// The two names of one accessor make the same call with the same value.
TEST_F(ComponentSweep, BothNamesOfAnAccessorMakeTheSameCall)
{
    for (const auto& [name, index] : {std::pair<const char*, const char*>{"PutHashAlgorithm", "77"},
                                      {"TolvanestProperty_propput_HashAlgorithm", "0"}}) {
        EXPECT_EQ(adapter->callMethod(
                      jsonText({{"FunctionName", name}, {"TolvanestFunctionIndex", index}, {"pVal", "SHA-512"}})),
                  "0");
        EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"68\tput_HashAlgorithm\tSHA-512"});
    }
    EXPECT_EQ(adapter->callMethod(jsonText({{"FunctionName", "GetHashAlgorithm"}, {"TolvanestFunctionIndex", "76"}})),
              "SHA-512");
}

// Index 39 with the name "capipuresign" runs CAPIPureSign; with "CAPISign"
// the name wins and CAPISign runs.
TEST_F(ComponentSweep, IndexAndNameDisagree)
{
    EXPECT_EQ(adapter->callMethod(jsonText({{"FunctionName", "capipuresign"}, {"TolvanestFunctionIndex", "39"}})),
              "30");
    EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"30\tCAPIPureSign\t<null>\t<null>\t0\t0\t0"});
    std::string answer = adapter->callMethod(jsonText(
        {{"FunctionName", "CAPISign"}, {"TolvanestFunctionIndex", "39"}, {"strData", "d"}, {"strPin", "1234"}}));
    EXPECT_EQ(answer, "CAPISign(d,<null>,<null>,<null>,<null>,1234,0,0,0)");
    std::vector<std::string> journal = environment.takeJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].substr(0, 12), "60\tCAPISign\t");
}

// "GetVersion" reads "flag" with the check off: without it the component is
// called with 0 even when the request asks for the check.
TEST_F(ComponentSweep, GetVersionWithoutFlagIsCalledWithZero)
{
    EXPECT_EQ(adapter->callMethod(
                  jsonText({{"FunctionName", "GetVersion"}, {"TolvanestFunctionIndex", "66"}, {kKeyCheckOn, "true"}})),
              "GetVersion(0)");
    EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"57\tGetVersion\t0"});
}

// Texts that are not ASCII reach the component unchanged as UTF-16 and come
// back unchanged, a text key and "strPemTitle" (a VARIANT) alike; an empty
// value is passed as an empty string, not a null one, and is not missing.
TEST_F(ComponentSweep, TextsAreUtf8AndEmptyIsNotNull)
{
    const std::string wide = "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Zürich – 東京 😀
    EXPECT_EQ(adapter->callMethod(jsonText({{"FunctionName", "CAPICertGetSubject"},
                                            {"TolvanestFunctionIndex", "33"},
                                            {"strCert", wide},
                                            {"iFlags", "1"}})),
              "CAPICertGetSubject(" + wide + ",1)");
    EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"24\tCAPICertGetSubject\t" + wide + "\t1"});

    const std::string title = "CERTIFICATE \xC3\x84\xC3\x96\xC3\x9C \xE2\x82\xAC";  // CERTIFICATE ÄÖÜ €
    for (const auto& [name, index, slot, dataKey] :
         {std::tuple<const char*, const char*, const char*, const char*>{"CAPIEncode", "31", "22", "strData"},
          {"CAPIDecode", "32", "23", "strEncoded"}}) {
        EXPECT_EQ(
            adapter->callMethod(jsonText(
                {{"FunctionName", name}, {"TolvanestFunctionIndex", index}, {dataKey, wide}, {"strPemTitle", title}})),
            std::string(name) + "(" + wide + "," + title + ")");
        EXPECT_EQ(environment.takeJournal(),
                  std::vector<std::string>{std::string(slot) + "\t" + name + "\t" + wide + "\t" + title});
    }

    // Empty values, with the check asked for: nothing is missing.
    EXPECT_EQ(adapter->callMethod(jsonText({{"FunctionName", "CAPIEncode"},
                                            {"TolvanestFunctionIndex", "31"},
                                            {"strData", ""},
                                            {"strPemTitle", ""},
                                            {kKeyCheckOn, "true"}})),
              "CAPIEncode(,)");
    EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"22\tCAPIEncode\t\t"});
    // "strPemTitle" missing: a VARIANT with a null string.
    EXPECT_EQ(adapter->callMethod(
                  jsonText({{"FunctionName", "CAPIEncode"}, {"TolvanestFunctionIndex", "31"}, {"strData", "x"}})),
              "CAPIEncode(x,<null>)");
    EXPECT_EQ(environment.takeJournal(), std::vector<std::string>{"22\tCAPIEncode\tx\t<null>"});
}

// ---- log lines ------------------------------------------------------------------------------

namespace {

// Position of `text` in the log after `from`; npos when absent.
size_t findAfter(const std::string& log, const std::string& text, size_t from = 0) { return log.find(text, from); }

}  // namespace

class ComponentLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        adapter = std::make_unique<LoadedAdapter>(environment.installation().temp());
        ASSERT_TRUE(adapter->loaded()) << adapter->error();
    }
    ComponentEnvironment environment{true};
    std::unique_ptr<LoadedAdapter> adapter;
};

// The call pattern's lines in order, naming the registered function (not
// the method) in "Ready into component func: " and "Finish component func: ".
TEST_F(ComponentLog, CallPatternLines)
{
    ASSERT_EQ(adapter->callMethod(jsonText({{"FunctionName", "GetHashAlgorithm"}, {"TolvanestFunctionIndex", "76"}})),
              "");
    std::string log = environment.logText();
    size_t into = findAfter(log, "Into adapter function: ComponentAPI_GetHashAlgorithm");
    size_t ready = findAfter(log, "Ready into component func: GetHashAlgorithm", into);
    size_t finish = findAfter(log, "Finish component func: GetHashAlgorithm", ready);
    EXPECT_NE(into, std::string::npos) << log;
    EXPECT_NE(ready, std::string::npos) << log;
    EXPECT_NE(finish, std::string::npos) << log;
    EXPECT_EQ(log.find("func: get_HashAlgorithm"), std::string::npos) << log;
    // Without parameters nothing is looked up.
    EXPECT_EQ(log.find("Json map key not found: "), std::string::npos);
}

TEST_F(ComponentLog, FailureLines)
{
    ASSERT_EQ(adapter->callMethod(jsonText(
                  {{"FunctionName", "CAPIPureSign"}, {"TolvanestFunctionIndex", "39"}, {"strData", "E_FAIL"}})),
              "61011");
    std::string log = environment.logText();
    size_t ready = findAfter(log, "Ready into component func: CAPIPureSign");
    size_t caught = findAfter(log, "Catch component exception", ready);
    size_t safe = findAfter(log, "[Safe Line] Safe in ComponentAPI_CAPIPureSign at ", caught);
    EXPECT_NE(ready, std::string::npos) << log;
    EXPECT_NE(caught, std::string::npos) << log;
    ASSERT_NE(safe, std::string::npos) << log;
    EXPECT_NE(log.find(" lines in ComponentCall.cpp", safe), std::string::npos) << log;
    EXPECT_EQ(log.find("Finish component func: CAPIPureSign"), std::string::npos);
    // The missing keys were reported by name.
    EXPECT_NE(log.find("Json map key not found: iHashalg"), std::string::npos);
}

TEST_F(ComponentLog, GetVersionDoesNotReportItsMissingFlag)
{
    ASSERT_EQ(adapter->callMethod(jsonText({{"FunctionName", "GetVersion"}, {"TolvanestFunctionIndex", "66"}})),
              "GetVersion(0)");
    std::string log = environment.logText();
    EXPECT_NE(log.find("Finish component func: GetVersion"), std::string::npos) << log;
    EXPECT_EQ(log.find("Json map key not found: flag"), std::string::npos) << log;
}

// Values that carry secrets never reach the log, not even through the
// parameter display of callMethod; their keys may.
TEST_F(ComponentLog, SecretsAreNotLogged)
{
    for (const FunctionRow& row : functionRows()) {
        bool hasSecret = false;
        for (const RowKey& key : row.keys)
            hasSecret = hasSecret || isSecretKey(key.key);
        if (!hasSecret)
            continue;
        // Answered once, and once refused because the first other key is missing.
        for (bool refused : {false, true}) {
            Members members{{"FunctionName", row.name}, {"TolvanestFunctionIndex", std::to_string(row.index)}};
            bool leftOut = false;
            for (size_t p = 0; p < row.keys.size(); ++p) {
                const std::string& key = row.keys[p].key;
                if (refused && !leftOut && !isSecretKey(key)) {
                    leftOut = true;
                    continue;
                }
                members.emplace_back(key, isSecretKey(key)
                                              ? "S3CR3T-" + std::to_string(row.index) + "-" + std::to_string(p)
                                              : sweepValue(row, p));
            }
            if (refused)
                members.emplace_back(kKeyCheckOn, "true");
            std::string answer = adapter->callMethod(jsonText(members));
            if (refused)
                EXPECT_EQ(answer, "61016") << row.name;
            else
                EXPECT_NE(answer, "61011") << row.name;
        }
    }
    environment.takeJournal();
    std::string log = environment.logText();
    EXPECT_NE(log.find("Into adapter function: ComponentAPI_CAPISign"), std::string::npos);
    EXPECT_EQ(log.find("S3CR3T-"), std::string::npos) << log;
}
