// The folders a program module looks in before it can log: its own program
// folder and the user's temp folder, as the programs see them (wide,
// Windows-shaped, within the 260 characters of a path buffer), and the test
// whether a path exists. Below the log front end, which finds its settings
// file with them: nothing here logs. The text utilities hand them out as heap
// texts (getExecutePath, getUserTempPath and isExistingFile in Tool.h).
#pragma once

#include <cstddef>
#include <string>

// Room of the path buffers the programs use, in wide characters (MAX_PATH).
inline constexpr size_t kPathRoom = 260;

// The folder of the running program file (cut at its last '\', which the
// search never finds at the first character); empty when the file cannot be
// had or the folder does not fit in kPathRoom characters with its terminator.
// The folder is cut from the whole file name: cutting the file name to the
// room first would give a folder above the program's, from which files would
// then be loaded.
std::u16string programFolderWide();

// The user's temp folder, ending with '\'; empty when it cannot be had or is
// longer than kPathRoom characters.
std::u16string userTempFolderWide();

// The path exists, also when it cannot be told for another reason than "not
// found"; false for null.
bool pathExists(const char16_t* path);
