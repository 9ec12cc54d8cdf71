// The command lines the programs issue, carried out by file-system calls, the
// netstat table and the process list; see CommandRunner.h.
#include "Platform/CommandRunner.h"

#include "Platform/AsciiText.h"
#include "Platform/CommandLine.h"
#include "Platform/FileSystem.h"
#include "Platform/Netstat.h"
#include "Platform/Process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

// Setting errno and returning false lets a caller refuse in one return statement. The default
// ENOTSUP marks an unknown command; callers pass EINVAL for a malformed command of a known kind.
bool refuse(int error = ENOTSUP)
{
    errno = error;
    return false;
}

// '*' and '?' as in Windows file names, without regard to case.
bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    // starP holds the last '*' seen and starN the name position it was last tried from. On a
    // mismatch the star takes one more character and matching resumes just after it. Example:
    // "*.TXT" against "a.txt": the star is recorded, '.' fails against 'a', so the star takes 'a'
    // and ".txt" then matches case-insensitively.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest of the name, so "abc*" matches
    // "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// ---- the text after "cmd /c" ------------------------------------------------

struct Segment {
    std::vector<std::string> words;  // quotes removed
};

// pipeline keeps the '|'-separated segments in order and is never empty after a successful
// parseCmd; target is meaningful only when redirected is set.
struct CmdCommand {
    std::vector<Segment> pipeline;
    bool redirected = false;
    std::string target;  // quotes removed
};

// Words of a piece of command text: blanks separate outside double quotes,
// quotes only group.
std::vector<std::string> cmdWords(std::string_view text)
{
    std::vector<std::string> out;
    std::string word;
    // any tells a quoted empty word, which is kept as an empty string, apart from a run of blanks,
    // which yields no word.
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        out.push_back(word);
    return out;
}

// Splits at '|' and one final '>' outside quotes; refuses the other operators.
bool parseCmd(std::string_view text, CmdCommand& cmd)
{
    // Operators inside double quotes are plain text. Example: netstat -an | find "x" > "C:\o.txt"
    // gives the pieces "netstat -an " and " find "x" " and the target C:\o.txt. cmd is filled in
    // place and is left partly filled when false is returned.
    std::vector<std::string_view> pieces;
    size_t start = 0, redirectAt = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // These characters are refused anywhere outside quotes, so command chaining, input
        // redirection, escapes and extra lines never get through.
        if (c == '&' || c == '<' || c == '^' || c == '\n' || c == '\r')
            return false;
        if (c == '|') {
            if (redirectAt != std::string_view::npos)
                return false;  // a redirect must come last
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        } else if (c == '>') {
            if (redirectAt != std::string_view::npos)
                return false;  // ">>" or two redirects
            redirectAt = i;
        }
    }
    // A quote left open refuses the whole text.
    if (quoted)
        return false;
    if (redirectAt != std::string_view::npos) {
        pieces.push_back(text.substr(start, redirectAt - start));
        std::vector<std::string> target = cmdWords(text.substr(redirectAt + 1));
        // The target must be exactly one word, so a bare '>' or "> a b" is refused.
        if (target.size() != 1)
            return false;
        cmd.redirected = true;
        cmd.target = target[0];
    } else {
        pieces.push_back(text.substr(start));
    }
    for (std::string_view piece : pieces) {
        Segment s;
        s.words = cmdWords(piece);
        // An empty segment, as from a leading '|' or "a || b", refuses the text.
        if (s.words.empty())
            return false;
        cmd.pipeline.push_back(std::move(s));
    }
    return true;
}

// Writes the output to the redirect target, or drops it; false when the target
// cannot be written.
bool deliver(const CmdCommand& cmd, const std::string& output)
{
    // Without a redirect the output is discarded and the call succeeds. Mode "w" truncates, so
    // empty output creates or empties the file, which is how break works.
    if (!cmd.redirected)
        return true;
    FILE* f = openFile(cmd.target, "w");
    if (!f)
        return false;
    // A short write and a failing fclose both count as failure; fclose is called either way, so
    // the file is always closed.
    bool ok = fwrite(output.data(), 1, output.size(), f) == output.size();
    return fclose(f) == 0 && ok;
}

// Attribute filter of del: which files it deletes.
enum class HiddenFilter { NotHidden, HiddenOnly, All };

// A folder path stands for "*" inside it; any other path splits at its last '/' into folder and
// pattern. The function returns false only when the path cannot be converted. Each file that
// cannot be deleted sets failed, which the caller shares across all paths.
bool deleteMatching(const std::string& windowsPath, HiddenFilter filter, bool force, bool& failed)
{
    std::string native;
    if (!toNativePath(windowsPath, native))
        return false;
    std::string folder, pattern;
    struct stat st {};
    if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        folder = native;
        pattern = "*";
    } else {
        size_t cut = native.rfind('/');
        // A cut at 0 means a name directly under the root: "/x*" gives the folder "/" and the
        // pattern "x*".
        folder = cut == 0 ? "/" : native.substr(0, cut);
        pattern = native.substr(cut + 1);
    }
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as nothing matched, so the exit code stays 0.
    if (!dir)
        return true;  // nothing to delete ("Could Not Find")
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !wildcardMatch(pattern, name))
            continue;
        bool hidden = name[0] == '.';
        if ((filter == HiddenFilter::NotHidden && hidden) || (filter == HiddenFilter::HiddenOnly && !hidden))
            continue;
        std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        // lstat judges each entry itself, so only real folders are skipped. A link, even one to a
        // folder, is not S_ISDIR here, so it is unlinked itself.
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        // Read-only files stay unless /F is given.
        if (!force && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            failed = true;
            continue;
        }
        if (unlink(path.c_str()) != 0)
            failed = true;
    }
    closedir(dir);
    return true;
}

// words[0] is the command name. Every word is checked before anything is deleted, so an unknown
// option or a relative path refuses the command with no file touched.
bool runDel(const std::vector<std::string>& words, uint32_t& exitCode)
{
    HiddenFilter filter = HiddenFilter::NotHidden;
    bool force = false;
    std::vector<std::string> paths;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "/" is too short to be an option and falls through to the path check, which
        // refuses it.
        if (w.size() >= 2 && w[0] == '/') {
            std::string option = w.substr(1);
            if (equalNoCase(option, "q"))
                continue;
            if (equalNoCase(option, "f")) {
                force = true;
                continue;
            }
            // "/A" alone selects all files, "/AH" or "/A:H" only hidden ones, and "/A-H" or
            // "/A:-H" the default of not hidden.
            if (asciiLower(option[0]) == 'a') {
                std::string attributes = option.substr(1);
                if (!attributes.empty() && attributes[0] == ':')
                    attributes.erase(0, 1);
                if (attributes.empty())
                    filter = HiddenFilter::All;
                else if (equalNoCase(attributes, "h"))
                    filter = HiddenFilter::HiddenOnly;
                else if (equalNoCase(attributes, "-h"))
                    filter = HiddenFilter::NotHidden;
                else
                    return refuse(EINVAL);
                continue;
            }
            return refuse(EINVAL);
        }
        if (!isAbsoluteWindowsPath(w))
            return refuse(EINVAL);
        paths.push_back(w);
    }
    if (paths.empty())
        return refuse(EINVAL);
    bool failed = false;
    // A path that cannot be converted marks the run failed, but the remaining paths are still
    // processed.
    for (const std::string& p : paths)
        if (!deleteMatching(p, filter, force, failed))
            failed = true;
    exitCode = failed ? 1 : 0;
    return true;
}

// Whether the path itself is a link that stands for a folder: one to a folder,
// or one whose target is missing (a link does not say what it was made for).
// A link to a file is no folder.
bool isFolderLink(const std::string& path)
{
    // lstat decides whether the path itself is a link, and stat follows it. A dangling link fails
    // with ENOENT and counts as a folder link; any other failure of stat gives false.
    std::string native;
    struct stat st {};
    if (!toNativePath(path, native) || lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    if (stat(native.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    return errno == ENOENT;
}

// One absolute path is accepted; a second path, a relative one or an unknown switch is refused. /S
// and /Q may repeat. The call returns true even when the removal fails, since the command was
// carried out and its failure is reported in the exit code.
bool runRmdir(const std::vector<std::string>& words, uint32_t& exitCode)
{
    bool tree = false;
    std::string path;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (equalNoCase(w, "/s"))
            tree = true;
        else if (equalNoCase(w, "/q"))
            continue;
        else if (path.empty() && isAbsoluteWindowsPath(w))
            path = w;
        else
            return refuse(EINVAL);
    }
    if (path.empty())
        return refuse(EINVAL);
    FileAttributes attributes;
    PathState state = queryPath(path, &attributes);
    bool ok;
    // The link test comes first, so a link is removed itself and is never handed to deleteTree or
    // rmdir.
    if (isFolderLink(path)) {
        // The system removes a folder link itself, never what it points to: a
        // link left in place of a folder the programs recreate goes with it.
        ok = deleteFile(path);
    } else if (state == PathState::NotFound) {
        errno = ENOENT;
        ok = false;
    } else if (state == PathState::Exists && !attributes.isDirectory) {
        errno = ENOTDIR;
        ok = false;
    } else if (tree) {
        ok = deleteTree(path);
    } else {
        std::string native;
        ok = toNativePath(path, native) && rmdir(native.c_str()) == 0;
    }
    // The exit code comes from the errno left by the step that failed. Example: rmdir without /S
    // on a folder that holds files fails with ENOTEMPTY, or EEXIST, which POSIX also allows, and
    // gives 145.
    if (ok)
        exitCode = 0;
    else if (errno == ENOENT)
        exitCode = 2;
    else if (errno == ENOTEMPTY || errno == EEXIST)
        exitCode = 145;
    else if (errno == EACCES || errno == EPERM)
        exitCode = 5;
    else
        exitCode = 1;
    return true;
}

// Both -n and -a are required, written separately or together as -an or -na. At most one "find"
// stage with exactly one argument may follow.
bool runNetstat(const CmdCommand& cmd, uint32_t& exitCode)
{
    const std::vector<std::string>& words = cmd.pipeline[0].words;
    bool numeric = false, all = false;
    for (size_t i = 1; i < words.size(); ++i) {
        if (equalNoCase(words[i], "-n"))
            numeric = true;
        else if (equalNoCase(words[i], "-a"))
            all = true;
        else if (equalNoCase(words[i], "-an") || equalNoCase(words[i], "-na"))
            numeric = all = true;
        else
            return refuse(EINVAL);
    }
    if (!numeric || !all || cmd.pipeline.size() > 2)
        return refuse(EINVAL);

    std::string output = netstatText();
    uint32_t code = 0;
    if (cmd.pipeline.size() == 2) {
        const std::vector<std::string>& find = cmd.pipeline[1].words;
        if (!equalNoCase(find[0], "find") || find.size() != 2)
            return refuse(EINVAL);
        std::string kept;
        size_t pos = 0;
        // The output is filtered line by line with a case-sensitive substring search. A last line
        // with no '\n' is still tested, and each kept line gets a '\n'.
        while (pos < output.size()) {
            size_t end = output.find('\n', pos);
            std::string line = output.substr(pos, end - pos);
            pos = end == std::string::npos ? output.size() : end + 1;
            if (line.find(find[1]) != std::string::npos)
                kept += line + "\n";
        }
        output = kept;
        code = kept.empty() ? 1 : 0;
    }
    // A failed write to the redirect target overrides the find result with 1.
    if (!deliver(cmd, output))
        code = 1;
    exitCode = code;
    return true;
}

// netstat is dispatched before the one-segment check because only it accepts a pipe. After break,
// any redirect is refused, so only those two commands write files.
bool runCmdText(std::string_view text, uint32_t& exitCode)
{
    CmdCommand cmd;
    if (!parseCmd(text, cmd))
        return refuse(EINVAL);
    if (cmd.redirected && !isAbsoluteWindowsPath(cmd.target))
        return refuse(EINVAL);
    const std::vector<std::string>& words = cmd.pipeline[0].words;
    const std::string& name = words[0];

    if (equalNoCase(name, "netstat"))
        return runNetstat(cmd, exitCode);
    if (cmd.pipeline.size() != 1)
        return refuse();

    if (equalNoCase(name, "break")) {
        if (words.size() != 1)
            return refuse(EINVAL);
        exitCode = deliver(cmd, std::string()) ? 0 : 1;
        return true;
    }
    if (cmd.redirected)
        return refuse();  // only break and netstat write files
    if (equalNoCase(name, "del") || equalNoCase(name, "erase"))
        return runDel(words, exitCode);
    if (equalNoCase(name, "rmdir") || equalNoCase(name, "rd"))
        return runRmdir(words, exitCode);
    // An optional /b is skipped. With no number the exit code is 0; more than one word after it is
    // refused.
    if (equalNoCase(name, "exit")) {
        size_t i = 1;
        if (i < words.size() && equalNoCase(words[i], "/b"))
            ++i;
        if (i == words.size()) {
            exitCode = 0;
            return true;
        }
        if (i + 1 != words.size())
            return refuse(EINVAL);
        const std::string& number = words[i];
        char* end = nullptr;
        errno = 0;
        long long value = strtoll(number.c_str(), &end, 10);
        // The range INT32_MIN to UINT32_MAX is accepted, and the cast keeps the low 32 bits, so
        // "exit -1" gives 4294967295.
        if (number.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > UINT32_MAX)
            return refuse(EINVAL);
        exitCode = static_cast<uint32_t>(value);
        return true;
    }
    return refuse();
}

// /F is required and may repeat; /IM and /PID may each appear once with a value. A PID must be a
// whole decimal number from 1 to INT32_MAX.
bool runTaskkill(const std::vector<std::string>& words, uint32_t& exitCode)
{
    bool force = false;
    std::string image;
    long long pid = -1;
    for (size_t i = 1; i < words.size(); ++i) {
        if (equalNoCase(words[i], "/f")) {
            force = true;
        } else if (equalNoCase(words[i], "/im") && i + 1 < words.size() && image.empty()) {
            image = words[++i];
        } else if (equalNoCase(words[i], "/pid") && i + 1 < words.size() && pid < 0) {
            char* end = nullptr;
            pid = strtoll(words[++i].c_str(), &end, 10);
            if (*end != '\0' || pid <= 0 || pid > INT32_MAX)
                return refuse(EINVAL);
        } else {
            return refuse(EINVAL);
        }
    }
    // Only forced ends; exactly one of /IM and /PID; no wildcards.
    if (!force || image.empty() == (pid < 0) || image.find_first_of("*?") != std::string::npos)
        return refuse(EINVAL);

    std::vector<uint32_t> targets;
    if (!image.empty()) {
        targets = findProcessesByName(image, ProcessScope::ThisSession);
    } else if (static_cast<uint32_t>(pid) != currentProcessId() && isProcessOfThisSession(static_cast<uint32_t>(pid))) {
        targets.push_back(static_cast<uint32_t>(pid));
    }
    bool any = false, failed = false;
    // ESRCH, a process already gone, counts neither as ended nor as failed.
    for (uint32_t target : targets) {
        if (terminateProcessById(target))
            any = true;
        else if (errno != ESRCH)
            failed = true;
    }
    // Any failure gives 1. Otherwise 0 when at least one process was ended, and 128 when none was,
    // for example when no process has that image name.
    exitCode = failed ? 1 : any ? 0 : 128;
    return true;
}

// "cmd", "cmd.exe", or a path ending in one of them.
bool isCmd(const std::string& program)
{
    // The folder part, up to the last '\\' or '/', is dropped first, so
    // "C:\Windows\System32\cmd.exe" counts as cmd.
    size_t cut = program.find_last_of("\\/");
    std::string_view name =
        cut == std::string::npos ? std::string_view(program) : std::string_view(program).substr(cut + 1);
    return equalNoCase(name, "cmd") || equalNoCase(name, "cmd.exe");
}

bool isTaskkill(const std::string& program)
{
    // Unlike cmd, taskkill is recognised only by its bare name; a path to it is refused.
    return equalNoCase(program, "taskkill") || equalNoCase(program, "taskkill.exe");
}

// The text after the "/c" word of a cmd command line.
bool textAfterSwitch(std::string_view line, std::string_view& rest)
{
    // Skip the program word (quotes only group), blanks, then "/c".
    size_t i = 0;
    // The raw line is scanned instead of split words, so the command after /c keeps its quotes for
    // parseCmd and cmdWords.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if ((line[i] == ' ' || line[i] == '\t') && !quoted)
            break;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // The switch is matched without regard to case, so "/C" works. It must be followed by a blank
    // or the end of the line, so "/cx" is refused.
    if (i + 2 > line.size() || line[i] != '/' || asciiLower(line[i + 1]) != 'c')
        return false;
    i += 2;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t')
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    rest = line.substr(i);
    return true;
}

}  // namespace

// splitCommandLine serves only to identify the program; what follows "cmd /c" is parsed again from
// the raw text. A taskkill given through cmd /c goes straight to runTaskkill and never through
// parseCmd.
bool runCommandLine(std::string_view commandLine, uint32_t& exitCode)
{
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty())
        return refuse(EINVAL);
    if (isCmd(words[0])) {
        std::string_view rest;
        // A cmd line with no /c switch, or with nothing after it, is refused.
        if (!textAfterSwitch(commandLine, rest) || rest.empty())
            return refuse(EINVAL);
        std::vector<std::string> inner = cmdWords(rest);
        if (!inner.empty() && isTaskkill(inner[0]))
            return runTaskkill(inner, exitCode);
        return runCmdText(rest, exitCode);
    }
    if (isTaskkill(words[0]))
        return runTaskkill(words, exitCode);
    return refuse();
}

}  // namespace platform
