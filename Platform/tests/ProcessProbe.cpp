// A small program the process and command tests start: it exits with a given
// code, sleeps until it is ended, or reports what it was started with.
//
//   ProcessProbe.exe exit <code>
//   ProcessProbe.exe sleep
//   ProcessProbe.exe report <native file> [words...]
//       writes one line per argument (argv[0] first), then "fds=<targets of the
//       open descriptors above 2>", "stdin=<target of descriptor 0>",
//       "stdout=<target of descriptor 1>" and "sid=<1 when it leads a session>".
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string linkTarget(const char* path)
{
    char buffer[4096] = {};
    ssize_t n = readlink(path, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The targets of the open descriptors above 2, separated by blanks.
std::string openDescriptorsAbove2()
{
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return "?";
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = atoi(e->d_name);
        if (fd > 2 && fd != own)
            out += " " + linkTarget(("/proc/self/fd/" + std::string(e->d_name)).c_str());
    }
    closedir(dir);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "exit") == 0)
        return atoi(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "sleep") == 0) {
        for (;;)
            pause();
    }
    if (argc >= 3 && strcmp(argv[1], "report") == 0) {
        std::string fds = openDescriptorsAbove2();
        FILE* f = fopen(argv[2], "we");
        if (!f)
            return 2;
        for (int i = 0; i < argc; ++i)
            fprintf(f, "%s\n", argv[i]);
        fprintf(f, "fds=%s\n", fds.c_str());
        fprintf(f, "stdin=%s\n", linkTarget("/proc/self/fd/0").c_str());
        fprintf(f, "stdout=%s\n", linkTarget("/proc/self/fd/1").c_str());
        fprintf(f, "sid=%d\n", getsid(0) == getpid() ? 1 : 0);
        fclose(f);
        return 0;
    }
    return 1;
}
