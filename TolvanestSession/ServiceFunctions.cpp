// The service's own functions (see ServiceFunctions.h).
#include "TolvanestSession/ServiceFunctions.h"

#include "Platform/AsciiText.h"
#include "TolvanestSession/TolvanestValue.h"
#include "TolvanestUtil/JsonReply.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Tool.h"

namespace {

// Texts equal without regard to the case of A-Z; never for a null text.
bool equalNoCase(const char* a, const char* b) { return a && b && platform::equalNoCase(a, b); }

}  // namespace

// Each comparison goes through equalNoCase, which is false for a null text, so a request with no
// function name is never taken as a release.
bool isReleaseFunction(const char* name)
{
    return equalNoCase(name, "TolvanestClose") || equalNoCase(name, "TolvanestForceRelease") ||
           equalNoCase(name, "TolvanestRelease");
}

bool isEchoFunction(const char* name) { return equalNoCase(name, "TolvanestEcho") || equalNoCase(name, "Echo"); }

int32_t readRequestNumber(const TolvanestJson* requestMap, const char* key)
{
    // A missing key gives a null text here, so the result is 0 without any parsing.
    WipedHeapText text(getJsonString(requestMap, key));
    if (!text)
        return 0;
    int64_t number = 0;
    if (equalNoCase(text.get(), "true")) {
        number = 1;
    } else if (!equalNoCase(text.get(), "false")) {
        const char* p = text.get();
        bool negative = false;
        // Only one leading sign is read: "+5" gives 5 and "-5" gives -5, while "--5" stops at the
        // second sign and gives 0.
        if (*p == '-' || *p == '+')
            negative = *p++ == '-';
        // Digits are read up to the first other character, so "12ab" gives 12, and "abc" or ""
        // gives 0.
        for (; *p >= '0' && *p <= '9'; ++p) {
            number = number * 10 + (*p - '0');
            // The value is held at INT32_MAX + 1 so that a long run of digits cannot overflow the
            // 64-bit sum. For example, "-99999999999" becomes -2147483648, which is exactly
            // INT32_MIN, and "99999999999" is cut to INT32_MAX below.
            if (number > INT32_MAX)
                number = int64_t(INT32_MAX) + 1;  // saturate; the sign is applied below
        }
        if (negative)
            number = -number;
        if (number > INT32_MAX)
            number = INT32_MAX;
        if (number < INT32_MIN)
            number = INT32_MIN;
    }
    return static_cast<int32_t>(number);
}

bool setSessionVersions(TolvanestJson* responseMap, const SessionSlot& slot)
{
    // A session without an adapter version fails before anything is stored. ServerVersion and
    // LibVersion are both required, while InstallerVersion is added only when the slot has one.
    if (!slot.adapterVersion || !storeJsonValue(responseMap, "ServerVersion", kServiceVersion) ||
        !storeJsonValue(responseMap, "LibVersion", slot.adapterVersion))
        return false;
    return !slot.installerVersion || storeJsonValue(responseMap, "InstallerVersion", slot.installerVersion);
}

TolvanestJson* setChannelValueRequest(const TolvanestJson* requestMap, TolvanestJson* responseMap)
{
    WipedHeapText channel(getJsonString(requestMap, "channel"));
    WipedHeapText domainList(getJsonString(requestMap, "domain_list"));
    // The timeout is optional: a missing key reads as 0 and never makes the request fail.
    int32_t timeout = readRequestNumber(requestMap, "timeout");
    WipedHeapText value(getJsonString(requestMap, "value"));
    int32_t code = kResultMissingParameter;
    if (channel && domainList && value)
        code = setChannelValue(channel.get(), domainList.get(), timeout, value.get());
    RESET_RESPONSE_CODE(responseMap, code);
    return responseMap;
}

TolvanestJson* getChannelValueRequest(const TolvanestJson* requestMap, const char* origin, TolvanestJson* responseMap)
{
    WipedHeapText channel(getJsonString(requestMap, "channel"));
    if (!channel) {
        RESET_RESPONSE_CODE(responseMap, kResultMissingParameter);
        return responseMap;
    }
    WipedHeapText value(getChannelValue(channel.get(), origin));
    // The channel text is released as soon as the lookup is done, so only the value is held while
    // the reply is written.
    channel.reset();
    if (value)
        RESET_RESPONSE_TEXT(responseMap, value.get());
    else
        RESET_RESPONSE_CODE(responseMap, kResultNoValue);
    return responseMap;
}
