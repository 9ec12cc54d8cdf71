// Text-mode streams (see TextModeStream.h): a read-ahead buffer that joins
// "\r\n" into "\n", and writes that turn "\n" into "\r\n", behind stdio's
// cookie streams.
#include "Platform/TextModeStream.h"

#include "Platform/SignalSafe.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform::detail {

namespace {

// A file opened in text mode: "\n" is written as "\r\n", "\r\n" is read as
// "\n". Raw bytes read ahead of the caller are kept in `raw`.
struct TextFile {
    int fd = -1;
    std::vector<char> raw = std::vector<char>(4096);
    size_t pos = 0;  // next unread byte in raw
    size_t len = 0;  // bytes held in raw
};

// Drops the read-ahead and puts the descriptor back at the caller's position.
bool dropReadAhead(TextFile* file)
{
    if (file->pos < file->len) {
        off_t back = static_cast<off_t>(file->len - file->pos);
        if (lseek(file->fd, -back, SEEK_CUR) < 0)
            return false;
    }
    file->pos = file->len = 0;
    return true;
}

// Reads more raw bytes after the ones kept from `keepFrom` on; false on error.
bool refill(TextFile* file, size_t keepFrom, bool& atEnd)
{
    size_t kept = file->len - keepFrom;
    std::memmove(file->raw.data(), file->raw.data() + keepFrom, kept);
    file->pos = 0;
    file->len = kept;
    for (;;) {
        ssize_t n = ::read(file->fd, file->raw.data() + kept, file->raw.size() - kept);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        atEnd = n == 0;
        file->len += static_cast<size_t>(n);
        return true;
    }
}

ssize_t textRead(void* cookie, char* buffer, size_t size)
{
    auto* file = static_cast<TextFile*>(cookie);
    size_t out = 0;
    bool atEnd = false;  // the last read found the end of the file
    while (out < size) {
        if (file->pos == file->len) {
            if (out > 0 || atEnd)
                break;
            if (!refill(file, file->pos, atEnd))
                return -1;
            continue;
        }
        char c = file->raw[file->pos];
        if (c == '\r' && file->pos + 1 == file->len && !atEnd) {
            // The CR is the last byte held: look at what follows it first.
            if (!refill(file, file->pos, atEnd))
                return -1;
            continue;
        }
        if (c == '\r' && file->pos + 1 < file->len && file->raw[file->pos + 1] == '\n') {
            buffer[out++] = '\n';
            file->pos += 2;
            continue;
        }
        buffer[out++] = c;
        ++file->pos;
    }
    return static_cast<ssize_t>(out);
}

ssize_t textWrite(void* cookie, const char* buffer, size_t size)
{
    auto* file = static_cast<TextFile*>(cookie);
    if (!dropReadAhead(file))
        return -1;
    std::string converted;
    converted.reserve(size + size / 8 + 1);
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\n')
            converted += '\r';
        converted += buffer[i];
    }
    if (!signalsafe::writeAll(file->fd, converted.data(), converted.size()))
        return -1;
    return static_cast<ssize_t>(size);
}

int textSeek(void* cookie, off64_t* offset, int whence)
{
    auto* file = static_cast<TextFile*>(cookie);
    if (!dropReadAhead(file))
        return -1;
    off_t result = lseek(file->fd, static_cast<off_t>(*offset), whence);
    if (result < 0)
        return -1;
    *offset = result;
    return 0;
}

int textClose(void* cookie)
{
    auto* file = static_cast<TextFile*>(cookie);
    int result = ::close(file->fd);
    delete file;
    return result;
}

}  // namespace

FILE* openTextModeStream(int fd, const char* stdioMode)
{
    auto* file = new TextFile;
    file->fd = fd;
    cookie_io_functions_t functions{textRead, textWrite, textSeek, textClose};
    FILE* stream = fopencookie(file, stdioMode, functions);
    if (!stream) {
        int err = errno;
        ::close(fd);
        delete file;
        errno = err;
        return nullptr;
    }
    // Unbuffered: a stdio buffer would hold converted bytes, and ftell would
    // count those instead of the file's own. The read-ahead above keeps reads
    // cheap.
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace platform::detail
