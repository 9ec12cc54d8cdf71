// The program folder, the user's temp folder and the path test (see
// ProgramFolders.h).
#include "TolvanestUtil/ProgramFolders.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"

std::u16string programFolderWide()
{
    std::string file = platform::programFilePath();
    if (file.empty())
        return std::u16string();
    std::u16string folder = platform::utf16Of(file);
    size_t cut = folder.rfind(u'\\');
    // A name with no '\', or with one only at its very start, is kept whole, since cutting there
    // would leave nothing.
    if (cut != std::u16string::npos && cut > 0)
        folder.resize(cut);
    // The limit excludes kPathRoom itself, so that the folder and its terminator both fit a path
    // buffer.
    if (folder.size() >= kPathRoom)
        return std::u16string();
    return folder;
}

std::u16string userTempFolderWide()
{
    std::u16string folder = platform::utf16Of(platform::tempFolder());
    if (folder.size() > kPathRoom)
        return std::u16string();
    return folder;
}

bool pathExists(const char16_t* path) { return path && platform::pathPresence(path) != platform::PathState::NotFound; }
