// Named mutexes and events: existence, ownership, recursion, abandonment and
// pulses, within one process and across forked processes.
#include "Platform/KernelObjects.h"

#include "Platform/tests/ChildProcess.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

using platform::Handle;
using platform::WaitResult;
using platform_test::Child;
using platform_test::Signal;

namespace {

// Each test has its own runtime folder (and so its own objects).
class KernelObjectsTest : public ::testing::Test {
protected:
    tolvanest_test::TestInstallation installation_;
};

// Runs fn on another thread of this process and returns its result.
template <typename Fn>
auto onOtherThread(Fn fn)
{
    decltype(fn()) result{};
    std::thread t([&] { result = fn(); });
    t.join();
    return result;
}

TEST_F(KernelObjectsTest, MutexExistsWhileAnyHandleIsOpen)
{
    bool existed = true;
    Handle first = platform::createMutex("root_Existence", &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);

    Handle second = platform::createMutex("root_Existence", &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    Handle opened = platform::openMutex("root_Existence");
    ASSERT_NE(opened, nullptr);

    EXPECT_TRUE(platform::closeHandle(first));
    EXPECT_TRUE(platform::closeHandle(second));
    Handle again = platform::openMutex("root_Existence");
    EXPECT_NE(again, nullptr);
    platform::closeHandle(again);
    platform::closeHandle(opened);

    // Every handle closed: the object is gone, although its file stays.
    errno = 0;
    EXPECT_EQ(platform::openMutex("root_Existence"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    Handle fresh = platform::createMutex("root_Existence", &existed);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(existed);
    platform::closeHandle(fresh);
}

TEST_F(KernelObjectsTest, ExistenceIsSeenByOtherProcesses)
{
    Signal created, done;
    Child child([&] {
        bool existed = true;
        Handle h = platform::createMutex("Global\\QelLog", &existed);
        if (!h || existed)
            return 1;
        created.post();
        done.await();
        platform::closeHandle(h);
        return 0;
    });
    ASSERT_TRUE(created.await());
    bool existed = false;
    Handle h = platform::createMutex("Global\\QelLog", &existed);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(existed);
    platform::closeHandle(h);
    done.post();
    EXPECT_EQ(child.join(), 0);

    // The child closed its handle and ended: nobody has the object open.
    EXPECT_EQ(platform::openMutex("Global\\QelLog"), nullptr);
}

TEST_F(KernelObjectsTest, NamesAreDistinctAndCaseSensitive)
{
    const char* names[] = {
        "Global\\QelLog", "Global/QelLog", "global\\qellog", "..", ".", "a b%c", "VellacorTolvanest_DEBUG_MODE"};
    std::vector<Handle> handles;
    for (const char* name : names) {
        bool existed = true;
        Handle h = platform::createMutex(name, &existed);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_FALSE(existed) << name;
        handles.push_back(h);
    }
    for (Handle h : handles)
        platform::closeHandle(h);

    errno = 0;
    EXPECT_EQ(platform::createMutex(""), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(platform::createMutex(std::string(300, 'x')), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(KernelObjectsTest, MutexAndEventShareOneNamespace)
{
    Handle mutex = platform::createMutex("shared_name");
    ASSERT_NE(mutex, nullptr);
    errno = 0;
    EXPECT_EQ(platform::createEvent("shared_name"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(platform::openEvent("shared_name"), nullptr);
    // A call of the wrong kind on a handle fails instead of acting.
    EXPECT_FALSE(platform::setEvent(mutex));
    platform::closeHandle(mutex);

    // Once the mutex is gone the name can become an event.
    Handle event = platform::createEvent("shared_name");
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(platform::releaseMutex(event));
    platform::closeHandle(event);
}

TEST_F(KernelObjectsTest, MutexIsRecursiveForItsOwner)
{
    Handle h = platform::createMutex("root_Recursive");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(h, platform::kWaitInfinite), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(h, 100), WaitResult::Signalled);

    EXPECT_TRUE(platform::releaseMutex(h));
    EXPECT_TRUE(platform::releaseMutex(h));
    // Still owned once: another thread is kept out.
    EXPECT_EQ(onOtherThread([&] { return platform::waitForObject(h, 0); }), WaitResult::Timeout);
    EXPECT_TRUE(platform::releaseMutex(h));
    errno = 0;
    EXPECT_FALSE(platform::releaseMutex(h));
    EXPECT_EQ(errno, EPERM);
    platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, MutexExcludesOtherThreadsOfTheProcess)
{
    Handle h = platform::createMutex("root_Threads");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);

    // Through the same handle and through a handle of its own.
    EXPECT_EQ(onOtherThread([&] { return platform::waitForObject(h, 0); }), WaitResult::Timeout);
    EXPECT_EQ(onOtherThread([&] { return platform::waitForObject(h, 30); }), WaitResult::Timeout);
    EXPECT_EQ(onOtherThread([&] {
                  Handle own = platform::openMutex("root_Threads");
                  WaitResult r = platform::waitForObject(own, 0);
                  platform::closeHandle(own);
                  return r;
              }),
              WaitResult::Timeout);
    // Only the owner may release it.
    EXPECT_FALSE(onOtherThread([&] { return platform::releaseMutex(h); }));

    // A thread blocked without a time limit gets it once the owner releases.
    std::atomic<bool> started{false};
    WaitResult blocked = WaitResult::Failed;
    std::thread waiter([&] {
        started = true;
        blocked = platform::waitForObject(h, platform::kWaitInfinite);
        if (blocked == WaitResult::Signalled)
            platform::releaseMutex(h);
    });
    while (!started)
        std::this_thread::yield();
    EXPECT_TRUE(platform::releaseMutex(h));
    waiter.join();
    EXPECT_EQ(blocked, WaitResult::Signalled);
    platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, MutexExcludesOtherProcesses)
{
    Handle h = platform::createMutex("root_Processes");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);

    // A child sees it held, both through a handle of its own and through the
    // one it inherited by fork.
    Child child([&] {
        Handle own = platform::openMutex("root_Processes");
        if (!own)
            return 10;
        if (platform::waitForObject(own, 0) != WaitResult::Timeout)
            return 11;
        if (platform::waitForObject(own, 50) != WaitResult::Timeout)
            return 12;
        if (platform::waitForObject(h, 0) != WaitResult::Timeout)
            return 13;
        if (platform::releaseMutex(own))
            return 14;
        platform::closeHandle(own);
        return 0;
    });
    EXPECT_EQ(child.join(), 0);

    // A child blocked without a time limit gets it when the parent releases.
    Signal waiting;
    Child blocked([&] {
        Handle own = platform::openMutex("root_Processes");
        waiting.post();
        WaitResult r = platform::waitForObject(own, platform::kWaitInfinite);
        if (r != WaitResult::Signalled)
            return 20;
        if (!platform::releaseMutex(own))
            return 21;
        platform::closeHandle(own);
        return 0;
    });
    ASSERT_TRUE(waiting.await());
    EXPECT_TRUE(platform::releaseMutex(h));
    EXPECT_EQ(blocked.join(), 0);
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);
    EXPECT_TRUE(platform::releaseMutex(h));
    platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, MutexOfADeadProcessIsAbandoned)
{
    Handle h = platform::createMutex("root_Abandoned");
    ASSERT_NE(h, nullptr);
    Signal holding;
    Child child([&] {
        Handle own = platform::openMutex("root_Abandoned");
        if (platform::waitForObject(own, 0) != WaitResult::Signalled)
            return 1;
        platform::waitForObject(own, 0);  // two levels, neither released
        holding.post();
        for (;;)
            pause();  // killed while holding it
    });
    ASSERT_TRUE(holding.await());
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Timeout);
    kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.join(), 128 + SIGKILL);

    // The waiter owns it now, once, and it is in order afterwards.
    EXPECT_EQ(platform::waitForObject(h, platform::kWaitInfinite), WaitResult::Abandoned);
    EXPECT_TRUE(platform::releaseMutex(h));
    EXPECT_FALSE(platform::releaseMutex(h));
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);
    EXPECT_TRUE(platform::releaseMutex(h));
    platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, MutexOfAProcessThatExitsHoldingItIsAbandoned)
{
    Handle h = platform::createMutex("root_Exited");
    ASSERT_NE(h, nullptr);
    // The child closes its handle while holding the mutex, then exits.
    Child child([&] {
        Handle own = platform::openMutex("root_Exited");
        if (platform::waitForObject(own, 0) != WaitResult::Signalled)
            return 1;
        platform::closeHandle(own);
        platform::closeHandle(h);
        return 0;
    });
    EXPECT_EQ(child.join(), 0);
    EXPECT_EQ(platform::waitForObject(h, 1000), WaitResult::Abandoned);
    EXPECT_TRUE(platform::releaseMutex(h));
    platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, MutexOfAThreadThatEndsHoldingItIsAbandoned)
{
    Handle h = platform::createMutex("root_ThreadEnded");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(onOtherThread([&] { return platform::waitForObject(h, 0); }), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Abandoned);
    EXPECT_TRUE(platform::releaseMutex(h));
    platform::closeHandle(h);
}

// A wait with a time limit that is still running when the mutex becomes free
// gets it: released by its holder (Signalled) or left by a holder that dies
// (Abandoned), in another process and on another thread.
TEST_F(KernelObjectsTest, TimedWaitGetsTheMutexWhenItIsFreedDuringTheWait)
{
    Handle h = platform::createMutex("root_TimedWait");
    ASSERT_NE(h, nullptr);
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "holder dies" : "holder releases");
        Signal holding, release;
        Child child([&] {
            Handle own = platform::openMutex("root_TimedWait");
            if (platform::waitForObject(own, 0) != WaitResult::Signalled)
                return 1;
            holding.post();
            release.await();
            if (dies) {
                for (;;)
                    pause();
            }
            return platform::releaseMutex(own) ? 0 : 2;
        });
        ASSERT_TRUE(holding.await());
        std::atomic<bool> waiting{false};
        WaitResult result = WaitResult::Failed;
        std::thread waiter([&] {
            waiting = true;
            result = platform::waitForObject(h, 60000);
        });
        while (!waiting)
            std::this_thread::yield();
        if (dies) {
            kill(child.pid(), SIGKILL);
            EXPECT_EQ(child.join(), 128 + SIGKILL);
        } else {
            release.post();
            EXPECT_EQ(child.join(), 0);
        }
        waiter.join();
        EXPECT_EQ(result, dies ? WaitResult::Abandoned : WaitResult::Signalled);
        // The waiting thread owned it and ended without releasing it.
        EXPECT_EQ(platform::waitForObject(h, 1000), WaitResult::Abandoned);
        EXPECT_TRUE(platform::releaseMutex(h));
    }

    // A thread of this process that ends holding it, while another waits with a limit.
    Signal held, end;
    WaitResult result = WaitResult::Failed;
    std::thread holder([&] {
        platform::waitForObject(h, 0);
        held.post();
        end.await();
    });
    ASSERT_TRUE(held.await());
    std::thread waiter([&] { result = platform::waitForObject(h, 60000); });
    end.post();
    holder.join();
    waiter.join();
    EXPECT_EQ(result, WaitResult::Abandoned);
    EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Abandoned);
    EXPECT_TRUE(platform::releaseMutex(h));
    platform::closeHandle(h);
}

// A wait with a time limit on an event returns as soon as another process
// pulses it, and its limit still holds afterwards.
TEST_F(KernelObjectsTest, TimedEventWaitSeesAPulseMadeDuringTheWait)
{
    Handle e = platform::createEvent("timed_event");
    ASSERT_NE(e, nullptr);
    Signal ready;
    Child child([&] {
        Handle own = platform::openEvent("timed_event");
        if (!own)
            return 1;
        ready.post();
        if (platform::waitForObject(own, 60000) != WaitResult::Signalled)
            return 2;
        if (platform::waitForObject(own, 20) != WaitResult::Timeout)
            return 3;
        platform::closeHandle(own);
        return 0;
    });
    ASSERT_TRUE(ready.await());
    usleep(50000);  // most likely blocked by now; correct either way
    EXPECT_TRUE(platform::setEvent(e));
    EXPECT_TRUE(platform::resetEvent(e));
    EXPECT_EQ(child.join(), 0);
    platform::closeHandle(e);
}

TEST_F(KernelObjectsTest, OwnedMutexOutlivesItsLastHandle)
{
    // The owner closes its only handle but keeps ownership until it releases
    // nothing more can: the object still exists and another process is kept out.
    Handle h = platform::createMutex("root_Outlive");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled);
    platform::closeHandle(h);

    Child child([] {
        Handle own = platform::openMutex("root_Outlive");
        if (!own)
            return 1;
        WaitResult r = platform::waitForObject(own, 0);
        platform::closeHandle(own);
        return r == WaitResult::Timeout ? 0 : 2;
    });
    EXPECT_EQ(child.join(), 0);

    // Reopened in this process, it is the same object, still owned here.
    Handle again = platform::openMutex("root_Outlive");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(platform::releaseMutex(again));
    platform::closeHandle(again);
    EXPECT_EQ(platform::openMutex("root_Outlive"), nullptr);
}

TEST_F(KernelObjectsTest, EventReportsEachSetOnce)
{
    bool existed = true;
    Handle e = platform::createEvent("VellacorTolvanest_DEBUG_MODE", false, &existed);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(platform::waitForObject(e, 0), WaitResult::Timeout);
    EXPECT_EQ(platform::waitForObject(e, 20), WaitResult::Timeout);

    // A set that stays set is reported once; setting it again is no new set.
    EXPECT_TRUE(platform::setEvent(e));
    EXPECT_TRUE(platform::setEvent(e));
    EXPECT_EQ(platform::waitForObject(e, 0), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(e, 0), WaitResult::Timeout);
    EXPECT_TRUE(platform::resetEvent(e));

    // Pulses made between two waits are each reported once.
    Handle opened = platform::openEvent("VellacorTolvanest_DEBUG_MODE");
    ASSERT_NE(opened, nullptr);
    for (int i = 0; i < 3; ++i) {
        platform::setEvent(e);
        platform::resetEvent(e);
    }
    for (Handle h : {e, opened}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Signalled) << i;
        EXPECT_EQ(platform::waitForObject(h, 0), WaitResult::Timeout);
    }
    platform::closeHandle(opened);
    platform::closeHandle(e);
}

TEST_F(KernelObjectsTest, EventSetWhenOpenedCountsAsUnseen)
{
    Handle created = platform::createEvent("initially_set", true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(platform::waitForObject(created, 0), WaitResult::Signalled);
    Handle opened = platform::openEvent("initially_set");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(platform::waitForObject(opened, 0), WaitResult::Signalled);
    EXPECT_EQ(platform::waitForObject(opened, 0), WaitResult::Timeout);

    // initiallySet is ignored for an event that exists.
    platform::resetEvent(created);
    Handle recreated = platform::createEvent("initially_set", true);
    EXPECT_EQ(platform::waitForObject(recreated, 0), WaitResult::Timeout);
    for (Handle h : {created, opened, recreated})
        platform::closeHandle(h);
}

TEST_F(KernelObjectsTest, EventPulsesReachAWaiterInAnotherProcess)
{
    Handle e = platform::createEvent("VellacorTolvanest_DEBUG_MODE");
    ASSERT_NE(e, nullptr);
    constexpr int kPulses = 50;
    Signal ready, seenOne;
    Child child([&] {
        Handle own = platform::openEvent("VellacorTolvanest_DEBUG_MODE");
        if (!own)
            return 1;
        ready.post();
        for (int i = 0; i < kPulses; ++i) {
            if (platform::waitForObject(own, platform::kWaitInfinite) != WaitResult::Signalled)
                return 2;
            seenOne.post();
        }
        // No pulse beyond those made.
        if (platform::waitForObject(own, 50) != WaitResult::Timeout)
            return 3;
        platform::closeHandle(own);
        return 0;
    });
    ASSERT_TRUE(ready.await());
    // Half the pulses wait for the child to see the previous one (it is then
    // blocked or about to block); the others come in bursts while it is busy.
    for (int i = 0; i < kPulses; ++i) {
        EXPECT_TRUE(platform::setEvent(e));
        EXPECT_TRUE(platform::resetEvent(e));
        if (i % 2 == 0) {
            ASSERT_TRUE(seenOne.await());
        }
    }
    EXPECT_EQ(child.join(), 0);
    platform::closeHandle(e);
}

TEST_F(KernelObjectsTest, WaitOnNoHandleFails)
{
    EXPECT_EQ(platform::waitForObject(nullptr, 0), WaitResult::Failed);
    EXPECT_FALSE(platform::closeHandle(nullptr));
    EXPECT_FALSE(platform::releaseMutex(nullptr));
    EXPECT_FALSE(platform::setEvent(nullptr));
    EXPECT_FALSE(platform::resetEvent(nullptr));
    EXPECT_EQ(platform::openEvent("never_made"), nullptr);
}

TEST_F(KernelObjectsTest, DescriptorsAreCloseOnExecAndFilesPrivate)
{
    Handle mutex = platform::createMutex("root_Cloexec");
    Handle event = platform::createEvent("event_Cloexec");
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(event, nullptr);

    std::string objects = installation_.runtime() + "/objects";
    struct stat st {};
    ASSERT_EQ(stat(objects.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int found = 0;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX] = {};
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        if (std::string(target).rfind(objects, 0) != 0)
            continue;
        ++found;
        int fd = atoi(entry->d_name);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
        ASSERT_EQ(stat(target, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << target;
    }
    closedir(fds);
    EXPECT_EQ(found, 2);
    platform::closeHandle(mutex);
    platform::closeHandle(event);
}

}  // namespace
