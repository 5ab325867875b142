// TThread: Execute on its own thread, the terminate flag, the end reported once, and threads
// that free themselves through the queued-call hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/classes/thread.h"

namespace platform {
namespace {

class TWorker : public TThread {
public:
    explicit TWorker(std::function<int(TWorker&)> body) : Body(std::move(body)) {}
    ~TWorker() override { TerminateAndWait(); }
    bool Stopped() const { return Terminated(); }
    std::function<int(TWorker&)> Body;
    std::thread::id RanOn;

protected:
    void Execute() override {
        RanOn = std::this_thread::get_id();
        ReturnValue = Body(*this);
    }
};

TEST(Thread, RunsExecuteOnItsOwnThreadAndReportsTheEnd) {
    TWorker worker([](TWorker&) { return 42; });
    std::thread::id endedOn;
    worker.OnTerminate = [&](TThread&) { endedOn = std::this_thread::get_id(); };
    EXPECT_FALSE(worker.Finished());
    worker.Start();
    worker.Start();  // once only
    EXPECT_EQ(worker.WaitFor(), 42);
    EXPECT_TRUE(worker.Finished());
    EXPECT_NE(worker.RanOn, std::this_thread::get_id());
    EXPECT_EQ(endedOn, worker.RanOn) << "without FreeOnTerminate the end is told on the thread";
    EXPECT_FALSE(worker.FatalException);
}

TEST(Thread, TerminateIsAFlagThatExecuteReads) {
    std::atomic<bool> running{false};
    auto* worker = new TWorker([&](TWorker& self) {
        running = true;
        while (!self.Stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 7;
    });
    worker->Start();
    while (!running) std::this_thread::yield();
    delete worker;  // terminates and joins; must not hang
}

TEST(Thread, AnExceptionInExecuteIsKept) {
    TWorker worker([](TWorker&) -> int { throw std::runtime_error("broken"); });
    worker.Start();
    worker.WaitFor();
    ASSERT_TRUE(worker.FatalException);
    EXPECT_THROW(std::rethrow_exception(worker.FatalException), std::runtime_error);
}

// A stand-in for the GUI's event loop: calls queued from threads, run on the test's thread.
std::mutex queueLock;
std::vector<std::function<void()>> queued;

void QueueForTest(std::function<void()> call) {
    std::lock_guard<std::mutex> guard(queueLock);
    queued.push_back(std::move(call));
}

TEST(Thread, AFreeOnTerminateThreadEndsOnTheMainThreadThroughTheHook) {
    const TQueueCallHook old = SetQueueCallHook(&QueueForTest);
    std::thread::id endedOn;
    auto* worker = new TWorker([](TWorker&) { return 1; });
    worker->FreeOnTerminate = true;
    worker->OnTerminate = [&](TThread&) { endedOn = std::this_thread::get_id(); };
    worker->Start();
    for (;;) {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            calls.swap(queued);
        }
        for (auto& call : calls) call();  // the handler, then the thread frees itself
        if (!calls.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(endedOn, std::this_thread::get_id());
    SetQueueCallHook(old);
}

TEST(Thread, AFreeOnTerminateThreadWithoutAHookFreesItselfOnItsThread) {
    std::atomic<bool> ended{false};
    auto* worker = new TWorker([](TWorker&) { return 1; });
    worker->FreeOnTerminate = true;
    worker->OnTerminate = [&](TThread&) { ended = true; };
    worker->Start();
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The sanitizer's leak check at exit sees whether it was freed.
}

// Threads with nothing to do, which end and free themselves while Start may still be
// running: each must be whole (its std::thread stored) before it can end, or Start writes
// to a freed object (the sanitizer build reports it).
TEST(Thread, FreeOnTerminateThreadsThatEndAtOnceAreWholeFirst) {
    class TCounted : public TWorker {
    public:
        explicit TCounted(std::atomic<int>& freed)
            : TWorker([](TWorker&) { return 0; }), Freed(freed) {}
        ~TCounted() override { ++Freed; }

    private:
        std::atomic<int>& Freed;
    };
    constexpr int Count = 1000;
    std::atomic<int> freed{0};
    for (int i = 0; i < Count; ++i) {
        auto* worker = new TCounted(freed);
        worker->FreeOnTerminate = true;
        worker->Start();
    }
    while (freed < Count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace platform
