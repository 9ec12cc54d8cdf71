// The JSON map on a typical request of 20 keys (a component call with its
// session, adapter and version keys and a Base64 data block): parsing it,
// writing a map as the reply text, both in a row, and reading every key back
// through getJsonString as the adapter does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"

namespace {

const std::string& typicalRequest()
{
    static const std::string text = [] {
        std::string data;
        for (int i = 0; i < 64; ++i)
            data += "QUJD";  // 256 Base64 characters
        return std::string("{") +
               R"("FunctionName":"CAPIPureSign","SessionId":"7Q2K9ZLM_SID","TolvanestFunctionIndex":39,)"
               R"("PathID":"Vellacor","LibDir":"Qel","ComName":"VellacorCAPIATLAdapter",)"
               R"("minServerVersion":"1.0.23.0510","minLibVersion":"1,1,20,1105","InstallerName":"VellacorInstaller",)"
               R"("AdapterJsonKeyCheck":"true","strData":")" +
               data +
               R"(",)"
               R"("strSubject":"CN=Tester, OU=Signing, O=Vellacor","iFlags":0,"iHashalg":4,"iKeyUsage":1,)"
               R"("strPath":"C:*Users*tester*cert.pfx","strPath_TolvanestFlag":"true","topuidetect":"false",)"
               R"("hide_result":"false","TolvanestMode":1})";
    }();
    return text;
}

void Json_Parse(benchmark::State& state)
{
    const char* text = typicalRequest().c_str();
    for (auto _ : state) {
        TolvanestJson* map = parseJsonMap(text);
        benchmark::DoNotOptimize(map);
        freeJsonMap(map);
    }
    state.SetBytesProcessed(state.iterations() * typicalRequest().size());
}
BENCHMARK(Json_Parse);

void Json_ToText(benchmark::State& state)
{
    TolvanestJson* map = parseJsonMap(typicalRequest().c_str());
    for (auto _ : state) {
        char* text = jsonMapToText(map);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    freeJsonMap(map);
}
BENCHMARK(Json_ToText);

void Json_ParseAndToText(benchmark::State& state)
{
    const char* text = typicalRequest().c_str();
    for (auto _ : state) {
        TolvanestJson* map = parseJsonMap(text);
        char* reply = jsonMapToText(map);
        benchmark::DoNotOptimize(reply);
        std::free(reply);
        freeJsonMap(map);
    }
    state.SetBytesProcessed(state.iterations() * typicalRequest().size());
}
BENCHMARK(Json_ParseAndToText);

void Json_GetEveryKey(benchmark::State& state)
{
    TolvanestJson* map = parseJsonMap(typicalRequest().c_str());
    for (auto _ : state) {
        for (int32_t i = 0; i < map->count; ++i) {
            char* value = getJsonString(map, map->entries[i].key);
            benchmark::DoNotOptimize(value);
            std::free(value);
        }
    }
    freeJsonMap(map);
}
BENCHMARK(Json_GetEveryKey);

}  // namespace
