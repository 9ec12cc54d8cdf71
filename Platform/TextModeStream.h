// A stdio stream in Windows text mode over an open descriptor: "\n" is
// written as "\r\n", "\r\n" is read as "\n" (a lone "\r" stays). Positions
// (ftell/fseek) are byte offsets in the file itself. Platform code only: the
// programs reach it through openFile (FileSystem.h).
#pragma once

#include <cstdio>

namespace platform::detail {

// Takes the descriptor over: a stream (close it with fclose), or null with the
// descriptor closed and errno set. stdioMode is "r", "w", "a" or one of them
// with "+".
FILE* openTextModeStream(int fd, const char* stdioMode);

}  // namespace platform::detail
