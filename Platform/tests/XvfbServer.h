// A virtual X display of the test's own: Xvfb on a free display number
// (-displayfd tells which), 24 bits deep with a white root window, DISPLAY
// pointing at it while the object lives; and keys held through xdotool.
// -noreset: by default the server starts afresh when its last client leaves,
// which would let go of a key that xdotool pressed and then left.
#pragma once

#include "tests/support/ProgramProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace platform_test {

class XvfbServer {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    XvfbServer()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        // The server writes its display number to descriptor 3.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        std::vector<std::string> words = {"Xvfb", "-displayfd", "3",        "-screen",   "0",
                                          size,   "-wr",        "-noreset", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            ADD_FAILURE() << "Xvfb could not be started (install the xvfb package)";
            return;
        }
        // Generous: a loaded machine may take a while to start the server.
        std::string number;
        pollfd entry{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&entry, 1, 60000) > 0) {
            char buffer[16];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            ADD_FAILURE() << "Xvfb gave no display number";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        environment_.set("DISPLAY", display_);
    }

    ~XvfbServer() { stop(); }

    bool running() const { return !display_.empty() && pid_ > 0; }
    const std::string& display() const { return display_; }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // Presses or releases a key by its X name ("a", "Shift_L", "Print").
    static bool keyDown(const std::string& key)
    {
        return tolvanest_test::runTool({"xdotool", "keydown", key}).exitCode == 0;
    }
    static bool keyUp(const std::string& key)
    {
        return tolvanest_test::runTool({"xdotool", "keyup", key}).exitCode == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    tolvanest_test::ScopedEnvironment environment_;
};

}  // namespace platform_test
