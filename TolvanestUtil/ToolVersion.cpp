// Version comparison (see Tool.h): version texts such as "1.0.23.0510"
// compared piece by piece, numbers by value.
#include "TolvanestUtil/Tool.h"

#include "TolvanestUtil/Log.h"

#include <cstdlib>
#include <cstring>

namespace {

// Version text -> its pieces (blanks removed, '.' read as ','); null when the
// split fails.
char** versionPieces(const char* version)
{
    // The version is copied into a fixed 512-byte buffer and cleaned in place; because `out` never
    // passes `in`, compacting into the same buffer is sound.
    char buffer[512];
    copyBounded(buffer, sizeof buffer, version);
    size_t out = 0;
    for (size_t in = 0; buffer[in]; ++in) {
        char c = buffer[in];
        if (c == ' ')
            continue;
        // Both '.' and ',' end up as the one separator, so "1. 0.23" becomes "1,0,23" and splits
        // into "1", "0" and "23".
        buffer[out++] = c == '.' ? ',' : c;
    }
    buffer[out] = '\0';
    return splitString(buffer, ",");
}

// Counts entries up to the terminating null; the list must not be null, which compareVersion
// checks before calling.
size_t pieceCount(char** pieces)
{
    size_t n = 0;
    while (pieces[n])
        ++n;
    return n;
}

void logVersionTextCompare(const char* a, const char* b)
{
    logWarning("Version check: ", "String compare mode");
    logWarning(" - Version A: ", a);
    logWarning(" - Version B: ", b);
}

}  // namespace

// Results are kVersionFailure (null input or failed split), 3 (different piece counts),
// kVersionEmptyPiece (any empty piece), 2 (a non-numeric piece that differs as text), or -1, 0 or
// 1 from the first numeric difference; e.g. "1.0.23" against "1.0.5" gives 1, since 23 > 5 by
// value.
int compareVersion(const char* inputVersionA, const char* inputVersionB)
{
    if (!inputVersionA) {
        LOG_NULL_PARAMETER("inputVersionA");
        return kVersionFailure;
    }
    if (!inputVersionB) {
        LOG_NULL_PARAMETER("inputVersionB");
        return kVersionFailure;
    }
    char** a = versionPieces(inputVersionA);
    char** b = versionPieces(inputVersionB);
    int result = 0;
    if (!a || !b) {
        result = kVersionFailure;
    } else if (pieceCount(a) != pieceCount(b)) {
        result = 3;
    } else {
        size_t count = pieceCount(a);
        // Every piece is checked for emptiness before any comparison, so "1..2" against "1.3.2" is
        // refused rather than ordered.
        for (size_t i = 0; i < count && result == 0; ++i)
            if (!a[i][0] || !b[i][0])
                result = kVersionEmptyPiece;
        // The loop stops at the first non-zero result, so later pieces never change an earlier
        // verdict.
        for (size_t i = 0; i < count && result == 0; ++i) {
            int32_t valueA = textToInt(a[i], true);
            // When A's piece is not a number, the pair is compared as text and logged even when
            // equal; a textual difference gives 2, equality goes on to the next piece.
            if (lastConvertFailed()) {
                logVersionTextCompare(a[i], b[i]);
                if (strcmp(a[i], b[i]) != 0)
                    result = 2;
                continue;
            }
            int32_t valueB = textToInt(b[i], true);
            // Only B's piece failed: here the pair is logged only when the texts differ.
            if (lastConvertFailed()) {
                if (strcmp(a[i], b[i]) != 0) {
                    logVersionTextCompare(a[i], b[i]);
                    result = 2;
                }
                continue;
            }
            if (valueA < valueB)
                result = -1;
            else if (valueA > valueB)
                result = 1;
        }
    }
    freeSplitString(a);
    freeSplitString(b);
    return result;
}
