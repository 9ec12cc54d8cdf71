// The ini reader of the log engine: one key of the section "VellacorTolvanest"
// of the log settings file (see QelLog.h for the format it understands), from
// the file or from its text read once.
#include "QelLog/QelLog.h"

#include "Platform/FileSystem.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Longest line looked at while searching for the section.
constexpr int kSectionLineRoom = 256;

// A settings file larger than this is not read.
constexpr size_t kIniTextMaxBytes = 4 * 1024 * 1024;

}  // namespace

bool isIniSection(const char* line, const char* name)
{
    if (!line)
        return false;
    const char* first = line;
    while (isSpace(*first))
        ++first;
    if (*first != '[')
        return false;
    const char* last = line + strlen(line);
    while (last > first && isSpace(last[-1]))
        --last;
    if (last - first < 2 || last[-1] != ']')
        return false;
    if (!name)
        return true;
    const char* begin = first + 1;
    const char* end = last - 1;
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && isSpace(end[-1]))
        --end;
    size_t length = static_cast<size_t>(end - begin);
    return length > 0 && length == strlen(name) && strncasecmp(begin, name, length) == 0;
}

const char* matchIniKey(const char* line, const char* key)
{
    if (!line || !key || line[0] == ';')
        return nullptr;
    const char* equals = strchr(line, '=');
    if (!equals)
        return nullptr;
    size_t keyLength = strlen(key);
    if (static_cast<size_t>(equals - line) != keyLength || strncasecmp(line, key, keyLength) != 0)
        return nullptr;
    return equals + 1;
}

void trimIniValue(char* value)
{
    if (!value)
        return;
    size_t length = strlen(value);
    while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n'))
        value[--length] = '\0';
    char* start = value;
    while (isBlank(*start))
        ++start;
    if (*start != '"' && *start != '\'')
        return;
    char* closing = strrchr(start + 1, *start);
    if (!closing)
        return;  // an unpaired quote leaves the value as it is
    size_t inner = static_cast<size_t>(closing - start - 1);
    memmove(value, start + 1, inner);
    value[inner] = '\0';
}

bool readIniText(const char* iniPath, std::string& text)
{
    text.clear();
    if (!iniPath)
        return false;
    std::string raw;
    if (!platform::readProtectedFile(iniPath, kIniTextMaxBytes, raw))
        return false;
    // As the file reads in text mode: "\r\n" is "\n", a lone "\r" stays.
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text += raw[i];
    return true;
}

int getIniValue(const char* key, char* out, int outSize, const char* iniPath)
{
    if (!iniPath)
        return kIniFileNotOpened;
    if (!key)
        return kIniNoKey;
    if (!out || outSize < 2)
        return kIniValueTooLong;
    std::string text;
    if (!readIniText(iniPath, text))
        return kIniFileNotOpened;
    return iniValueInText(text, key, out, outSize);
}

int iniValueInText(const std::string& text, const char* key, char* out, int outSize)
{
    if (!key)
        return kIniNoKey;
    if (!out || outSize < 2)
        return kIniValueTooLong;
    // The text is read as the file was, line by line in pieces; an empty text
    // is a file without lines.
    FILE* file = text.empty() ? nullptr : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!file && !text.empty())
        return kIniFileNotOpened;
    if (!file)
        return kIniNoSection;

    // fgets hands a line longer than its buffer over in pieces; only a piece that
    // starts a line is judged as a section header or a key, so the tail of a long
    // line cannot pass for one.
    auto endsLine = [](const char* piece) {
        size_t length = strlen(piece);
        return length > 0 && piece[length - 1] == '\n';
    };
    char sectionLine[kSectionLineRoom];
    bool inSection = false;
    bool atLineStart = true;
    while (fgets(sectionLine, sizeof sectionLine, file)) {
        bool startsLine = atLineStart;
        atLineStart = endsLine(sectionLine);
        if (startsLine && isIniSection(sectionLine, kLogSettingsSection)) {
            inSection = true;
            break;
        }
    }
    if (!inSection) {
        fclose(file);
        return kIniNoSection;
    }

    out[0] = '\0';
    std::vector<char> piece(static_cast<size_t>(outSize));
    int result = kIniNoKey;
    while (fgets(piece.data(), outSize, file)) {
        bool startsLine = atLineStart;
        atLineStart = endsLine(piece.data());
        if (!startsLine)
            continue;
        // The key is looked for in the line's first piece, but the line is
        // judged whole: a section header longer than a piece still ends the
        // section, and a value runs to the end of its line.
        std::string line(piece.data());
        const size_t firstPieceLength = line.size();
        while (!atLineStart && fgets(piece.data(), outSize, file)) {
            line += piece.data();
            atLineStart = endsLine(piece.data());
        }
        if (isIniSection(line.c_str(), nullptr))
            break;
        const std::string firstPiece = line.substr(0, firstPieceLength);
        const char* found = matchIniKey(firstPiece.c_str(), key);
        if (!found)
            continue;
        std::string value = line.substr(static_cast<size_t>(found - firstPiece.c_str()));
        // Trimming takes the line end off too.
        trimIniValue(value.data());
        size_t length = strlen(value.c_str());
        if (length > static_cast<size_t>(outSize - 1)) {
            result = kIniValueTooLong;
        } else {
            memcpy(out, value.c_str(), length + 1);
            result = 0;
        }
        break;
    }
    fclose(file);
    return result;
}
