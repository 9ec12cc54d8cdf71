// The utility source `Tool` every program is built from: heap texts, bounded
// copies into fixed buffers, numbers with a per-thread error word, replace-all
// and splitting (Tool.cpp); UTF-8 / wide / BSTR conversions, Base64, the
// partial JSON unescape and hex (ToolEncoding.cpp); version comparison
// (ToolVersion.cpp); the file helpers (ToolFiles.cpp); the one-key JSON lookup
// (JsonKeyLookup.cpp); and the system half (ToolSystem.h). A few functions differ
// between programs: the monitor's variants are in ToolMonitor.h, the service's
// and the adapter library's in ToolServiceAdapter.h.
//
// Heap texts are zero-terminated, allocated zero-filled by allocZeroed and
// freed with free(). Narrow texts are UTF-8 (the monitor's conversions use its
// program-wide code page, CodePageMonitor.h). Wide texts are UTF-16; wide
// capacities count characters, narrow ones bytes. Every bounded copy cuts what
// does not fit and ends the buffer with a zero; a capacity of 0 writes nothing.
#pragma once

#include "Platform/Bstr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// ---- result codes of the conversions ------------------------------------------
inline constexpr int32_t kConvertNotANumber = 61003;  // not a number, or out of range
inline constexpr int32_t kConvertNullText = 61004;
inline constexpr int kVersionFailure = 61001;     // compareVersion: null or no memory
inline constexpr int kVersionEmptyPiece = 61005;  // compareVersion: empty piece

// The result of this thread's last textToInt / hexTextToInt: 0, 61003 or 61004.
extern thread_local int32_t lastConvertError;

// ---- allocation and copies ------------------------------------------------------

// New zero-filled block; null for 0 or 2^31 bytes and more (no log line), null
// with the allocation-failure lines when the heap refuses.
char* allocZeroed(size_t size);
// New copy; null for null.
char* dupString(const char* text);
char16_t* dupWideString(const char16_t* input);

// Overwrites a heap text with zeros up to its terminator, then frees it (for
// texts that may hold a secret: PINs, passwords, keys). Null is ignored.
void wipeFreeText(char* text);
// Overwrites `size` bytes of a heap block with zeros, then frees it. Null is ignored.
void wipeFreeBlock(void* block, size_t size);

// Owners of heap texts: freed, or wiped and freed, when they go out of scope.
struct HeapTextFree {
    void operator()(void* text) const noexcept { free(text); }
};
struct HeapTextWipeFree {
    void operator()(char* text) const noexcept { wipeFreeText(text); }
};
using HeapText = std::unique_ptr<char, HeapTextFree>;
using WipedHeapText = std::unique_ptr<char, HeapTextWipeFree>;

// Copies min(capacity, length + 1) bytes and writes a zero at [capacity - 1].
// A null text leaves the buffer as it was.
void copyBounded(char* buffer, size_t capacity, const char* text);
// copyBoundedWipeFree (copyBounded, then the heap text overwritten with zeros
// and freed) has a signature of each program's own: ToolServiceAdapter.h,
// ToolMonitor.h.
void copyBoundedWide(char16_t* buffer, size_t capacity, const char16_t* text);
// copyBoundedWide, then frees the heap text (no overwrite).
void copyBoundedWideFree(char16_t* buffer, size_t capacity, char16_t* text);
// Appends what fits to the text in a buffer of 512 characters.
inline constexpr size_t kWideFieldSize = 512;
void appendWideBounded(char16_t* buffer, const char16_t* text);

// New text of the bytes [start, end); null for a null text or start >= end.
char* getSubString(const char* text, size_t start, size_t end);
// New copy with A-Z lowered.
char* copyToLower(const char* input);
// The text begins with the prefix (a null prefix: true; a null text: false).
bool startsWith(const char* prefix, const char* inputMainString);

// New text of `width` characters: `fill`, then the text right-aligned; a longer
// text keeps its last `width` characters. Every program's padLeft is this with
// its own width and fill (ToolServiceAdapter.h, ToolMonitor.h).
char* padLeftFilled(const char* MainText, int width, char fill);

// ---- conversions (ToolEncoding.cpp) --------------------------------------------------------

// New narrow text, in this program's code page, of a zero-terminated wide text
// (BSTR or plain); null for a null or empty text and when the conversion
// fails. The monitor also converts with a code page given (ToolMonitor.h).
char* bstrToUtf8(BSTR text);
// The text as a string object: null text -> an empty string; a text that
// fails to convert -> a null BSTR; no memory -> _com_error(E_OUTOFMEMORY).
_bstr_t utf8ToBstr(const char* text);

// Decimal value (digitsOnly: only digits, the first may be '-'); 0 with
// lastConvertError 61003 for no number or a value outside int32, 61004 for null.
int32_t textToInt(const char* text, bool digitsOnly);
// Value read in base 16 (optional "0x"); the same errors. The monitor's build
// gives 0 on every failure and leaves lastConvertError alone (each program's
// body: ToolServiceAdapter.cpp, ToolMonitor.cpp).
int32_t hexTextToInt(const char* text);
// strtol with the range of a Windows long (32 bits): the value, or false for
// no digits or a value outside int32. Sets no error word.
bool readInt32(const char* text, int base, int32_t& value);
// This thread's lastConvertError is 61003 or 61004.
bool lastConvertFailed();

// New text with every occurrence of the pattern replaced (left to right, not
// overlapping, case-sensitive). Null input: null. Null or empty pattern: a copy
// of the input; null replacement: the empty text.
char* replaceAll(const char* input, const char* pattern, const char* replacement);
char16_t* replaceAllWide(const char16_t* input, const char16_t* pattern, const char16_t* replacement);

// New null-terminated array of new texts: the pieces between occurrences of
// the delimiter, empty pieces included. Null or empty text or delimiter: only
// the null entry. The caller frees every piece, then the array.
char** splitString(const char* text, const char* delimiter);
// Frees every piece of such an array, then the array; null is ignored.
void freeSplitString(char** pieces);
// Appends the pieces to the list; the last piece only when it is not empty.
void splitStringToVector(const char* text, const char* delimiter, std::vector<std::string>& list);

// ---- encodings (ToolEncoding.cpp) -----------------------------------------------------------

// Standard Base64 with '=' padding into out (room for (length + 2) / 3 * 4 + 1),
// zero-terminated; returns the characters written plus one.
int base64EncodeBytes(char* out, const unsigned char* bytes, size_t length);
// New Base64 text of the text's bytes.
char* base64Encode(const char* input);
// "%2B", "%2F", "%3D" unescaped, then Base64 decoded up to the first byte
// outside the alphabet; new zero-terminated block.
char* urlBase64Decode(const char* text);
// Only \r, \n, \t, \u000f, \u000e, \u001b and \" are decoded, one after the other.
char* unescapeJsonText(const char* inputData);
// New block of length / 2 bytes and a zero byte; a non-hex digit counts as 0.
unsigned char* hexDecode(const char* input);
// New text of 128 upper-case hex digits of exactly 64 bytes.
char* hexEncodeUpper(const unsigned char* bytes);

// ---- versions (ToolVersion.cpp) -------------------------------------------------------------

// -1 A lower, 0 equal, 1 A higher, 2 a text piece differs, 3 piece counts
// differ, 61005 an empty piece, 61001 null or no memory.
int compareVersion(const char* inputVersionA, const char* inputVersionB);

// ---- one key of a JSON text (JsonKeyLookup.cpp) -------------------------------------------

// New text of the key's value in a flat JSON text (keys compared without
// regard to case, \" unescaped); null when missing or empty.
char* getJsonValueByKey(const char* inputJSONObj, const char* key);

// ---- files and folders (ToolFiles.cpp) -----------------------------------------------------

// The folders themselves, and the file test, lie below the log front end
// (ProgramFolders.h); these hand them out as heap texts.

// New wide text (room for 260 characters) with the user's temp folder, ending with '\'.
char16_t* getUserTempPath();
// New wide text: the common application-data folder, '\' and the name.
char16_t* getCopyPath(const char* name);
// New wide text: the folder of the running program file; null when it cannot
// be had or does not fit in 260 characters.
char16_t* getExecutePath();
// The path exists (also when it cannot be told for another reason than "not found").
bool isExistingFile(const char16_t* inputFileName);
// New text with the whole file read in text mode; null for a missing or empty file.
char* readTextFile(const char16_t* path);

// The system half of `Tool`: commands, per-user mutexes, the port probe, the
// time value, random bytes, the Windows version and the debug-mode event.
#include "TolvanestUtil/ToolSystem.h"

// The functions whose signature differs between programs.
#if defined(TOLVANEST_PROGRAM_MONITOR)
#include "TolvanestUtil/ToolMonitor.h"
#else
#include "TolvanestUtil/ToolServiceAdapter.h"
#endif
