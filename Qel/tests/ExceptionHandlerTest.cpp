// The process-wide handler without a crash: it loads "kernel32.dll" from the
// system folder, and dispatch runs the registered callbacks newest first, each
// once, handing the exception pointers to the callbacks that take them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"
#include "tests/support/TestInstallation.h"

namespace {

using Qel::OS::Win32::Forensic::Detail::CallBackEntry;
using Qel::OS::Win32::Forensic::Detail::ExceptionHandler;
using Qel::OS::Win32::Forensic::Detail::ICallBack;
using Qel::OS::Win32::Forensic::Detail::IExceptionCallBack;

// The order in which callbacks ran. SetUp empties it before every test.
std::vector<std::string> calls;

// A callback that is called without the exception pointers.
class Plain : public ICallBack {
public:
    explicit Plain(std::string name) : name_(std::move(name)) {}
    void call() override { calls.push_back(name_); }

private:
    std::string name_;
};

// A callback that takes the exception pointers and records each one it is given.
class Told : public IExceptionCallBack {
public:
    explicit Told(std::string name) : name_(std::move(name)) {}
    void onException(platform::ExceptionPointers* pointers) override
    {
        calls.push_back(name_);
        seen.push_back(pointers);
    }
    std::vector<platform::ExceptionPointers*> seen;

private:
    std::string name_;
};

class QelExceptionHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installation.installSystemLibraries());
        calls.clear();
    }
    tolvanest_test::TestInstallation installation;
};

TEST_F(QelExceptionHandler, OneInstanceHoldingKernel32)
{
    // instance() hands back the same object each time. That object has kernel32 loaded, and
    // kernel32 must export SetUnhandledExceptionFilter.
    ExceptionHandler& handler = ExceptionHandler::instance();
    EXPECT_EQ(&handler, &ExceptionHandler::instance());
    ASSERT_NE(handler.kernel32(), nullptr);
    EXPECT_NE(handler.kernel32()->procAddress("SetUnhandledExceptionFilter"), nullptr);
}

TEST_F(QelExceptionHandler, DispatchRunsNewestFirstEachOnce)
{
    ExceptionHandler& handler = ExceptionHandler::instance();
    Plain first("first");
    Told second("second");
    Plain third("third");
    handler.addCallBack(CallBackEntry(&first));
    handler.addCallBack(CallBackEntry(&second));
    handler.addCallBack(CallBackEntry(&third));

    platform::ExceptionRecord record{11, 1, nullptr, nullptr};
    platform::ExceptionPointers pointers{&record, nullptr};
    // The callbacks run in the reverse of the order they were added. Only second, the one that
    // takes pointers, is given them.
    handler.dispatch(&pointers);
    EXPECT_EQ(calls, (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(second.seen, (std::vector<platform::ExceptionPointers*>{&pointers}));

    // Each entry is dispatched once, so a second dispatch adds no calls.
    handler.dispatch(&pointers);  // nothing left to run
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(QelExceptionHandler, CallbacksAddedFromSeveralThreadsAllRun)
{
    ExceptionHandler& handler = ExceptionHandler::instance();
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::unique_ptr<Plain>> callbacks;
    for (int i = 0; i < kThreads * kEach; ++i) {
        callbacks.push_back(std::make_unique<Plain>("c"));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Four threads add 50 entries each to the shared handler at the same time.
                handler.addCallBack(CallBackEntry(callbacks[t * kEach + i].get()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    handler.dispatch(nullptr);
    // Exactly 200 calls shows that no entry was lost and none ran twice, including any left
    // pending from an earlier test.
    EXPECT_EQ(calls.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
