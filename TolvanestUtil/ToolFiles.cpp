// The file half of the system utilities (see Tool.h): the user's temp folder,
// the common application-data folder, the program folder, the file test and
// reading a whole text file. The temp folder, the program folder and the file
// test hand out what ProgramFolders.h finds.
#include "TolvanestUtil/Tool.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/ProgramFolders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char16_t* allocWide(size_t units) { return reinterpret_cast<char16_t*>(allocZeroed(units * sizeof(char16_t))); }

}  // namespace

char16_t* getUserTempPath()
{
    char16_t* buffer = allocWide(kPathRoom + 1);
    if (!buffer)
        return nullptr;
    std::u16string folder = userTempFolderWide();
    if (folder.empty()) {
        printf("[ERROR] %s extract user temp folder fail at line %d in %s\n", "getUserTempPath", __LINE__, __FILE__);
        return buffer;
    }
    copyBoundedWide(buffer, kPathRoom + 1, folder.c_str());
    return buffer;
}

char16_t* getCopyPath(const char* name)
{
    char16_t* buffer = allocWide(kPathRoom);
    if (!buffer)
        return nullptr;
    std::u16string folder = platform::utf16Of(platform::programDataFolder());
    if (folder.empty() || folder.size() >= kPathRoom) {
        logError("Get copy path: ", "Fail");
        return buffer;
    }
    if (name) {
        if (folder.back() != u'\\')
            folder += u'\\';
        folder += platform::utf16Of(name);
    }
    copyBoundedWide(buffer, kPathRoom, folder.c_str());
    return buffer;
}

char16_t* getExecutePath()
{
    std::u16string folder = programFolderWide();
    if (folder.empty())
        return nullptr;
    char16_t* buffer = allocWide(kPathRoom);
    if (!buffer)
        return nullptr;
    copyBoundedWide(buffer, kPathRoom, folder.c_str());
    return buffer;
}

bool isExistingFile(const char16_t* inputFileName)
{
    if (!inputFileName) {
        LOG_NULL_PARAMETER("inputFileName");
        return false;
    }
    return pathExists(inputFileName);
}

char* readTextFile(const char16_t* path)
{
    if (!path) {
        logWarning("inputPath is null", "");
        return nullptr;
    }
    FILE* file = platform::openFile(path, "r");
    if (!file) {
        logWarning("Read file pointer is null", "");
        return nullptr;
    }
    std::string text;
    char piece[512];
    // Pieces are texts: bytes after a zero byte in a piece are lost.
    while (fgets(piece, sizeof piece, file))
        text.append(piece, strlen(piece));
    fclose(file);
    if (text.empty())
        return nullptr;
    return dupString(text.c_str());
}
