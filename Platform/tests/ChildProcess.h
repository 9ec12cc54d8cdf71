// Test helpers: run a function in a forked child process and talk to it over
// pipes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace platform_test {

// A one-byte signal between two processes.
class Signal {
public:
    Signal()
    {
        if (pipe2(fds_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe2 failed";
    }
    ~Signal()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    void post()
    {
        char c = 1;
        while (write(fds_[1], &c, 1) < 0 && errno == EINTR) {
        }
    }
    // Waits for post(); false when the other side closed without posting.
    bool await()
    {
        char c;
        ssize_t n;
        while ((n = read(fds_[0], &c, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }

private:
    int fds_[2]{-1, -1};
};

// A forked child running body(); its result becomes the exit code. The child
// ends with _exit, so no test or sanitizer teardown runs twice.
class Child {
public:
    explicit Child(const std::function<int()>& body)
    {
        pid_ = fork();
        if (pid_ == 0) {
            int code = body();
            _exit(code);
        }
        if (pid_ < 0)
            ADD_FAILURE() << "fork failed";
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            join();
        }
    }
    pid_t pid() const { return pid_; }
    // Exit code, or 128 + signal number.
    int join()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace platform_test
