/*
 * Provides the process-wide runtime. An asio io_context runs on N threads that a work guard keeps
 * alive, and a separate self-sizing thread pool handles blocking work. The executor is created at
 * most once under g_mutex, then read without a lock through an atomic pointer and never freed.
 * schedule and schedule_after post a resumption that installs the task's locals on the thread for
 * the duration of the resume. spawn wraps a task in a self-freeing Detached frame and schedules
 * its first step.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "logging/log.h"

namespace runtime {
namespace asio = boost::asio;

namespace {

// Threads for blocking work: grows while all are busy (up to a cap), shrinks when idle.
class BlockingPool {
public:
    ~BlockingPool() { stop(); }

    // A thread is added only when none is idle and fewer than 128 exist. For example, with 3 busy
    // threads and 0 idle, a fourth starts; otherwise one idle thread is woken. Threads are
    // detached, so stop() counts them down instead of joining.
    void post(std::function<void()> work) {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(work));
        if (m_idle == 0 && m_threads < kMaxThreads) {
            ++m_threads;
            std::thread([this] { run(); }).detach();
        } else {
            m_wake.notify_one();
        }
    }

    void stop() {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        // Threads leave only when stopping and the queue is empty, so work already queued still
        // runs before stop() returns.
        m_done.wait(lock, [this] { return m_threads == 0; });
    }

private:
    static constexpr int kMaxThreads = 128;
    static constexpr auto kIdleExit = std::chrono::seconds(10);

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            ++m_idle;
            // wait_for returns false when 10 seconds pass with nothing to do, and the idle thread
            // then exits. The m_idle count tells post() whether a wake is enough.
            bool woke =
                m_wake.wait_for(lock, kIdleExit, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woke || (m_stopping && m_queue.empty())) break;
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
        // The last thread to leave wakes stop(), which is waiting for the count to reach zero.
        if (--m_threads == 0) m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
    int m_threads = 0;                          // guarded by m_mutex
    int m_idle = 0;                             // guarded by m_mutex
    bool m_stopping = false;                    // guarded by m_mutex
};

class Executor {
public:
    explicit Executor(unsigned threads) : m_guard(asio::make_work_guard(m_io)) {
        // hardware_concurrency may report 0, so the max keeps at least 2 threads.
        if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { m_io.run(); });
        }
    }
    ~Executor() { stop(); }

    // Safe to call from several threads at once, and again.
    void stop() {
        std::lock_guard lock(m_stop_mutex);
        // Dropping the guard and stopping the io_context makes every run() call return.
        m_guard.reset();
        m_io.stop();
        for (auto& thread : m_threads) {
            // stop() can run on an executor thread. That thread is skipped because joining itself
            // would throw.
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        }
        m_threads.clear();
    }

    asio::io_context& io() { return m_io; }
    BlockingPool& blocking() { return m_blocking; }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;  // guarded by m_stop_mutex once running
    BlockingPool m_blocking;
    std::mutex m_stop_mutex;
};

// Creation takes g_mutex; readers of an existing executor do not, so a runtime thread that
// schedules work while shutdown() joins it cannot wait on a lock the joiner holds.
std::mutex g_mutex;
// Never deleted, so a reference handed out by executor() stays valid for the whole process.
std::atomic<Executor*> g_executor{nullptr};  // lives to process end

Executor* create_executor(unsigned threads) {
    std::lock_guard lock(g_mutex);
    // The pointer is read again under the lock, so two racing first callers create one executor.
    // The release store pairs with the acquire loads that readers use without the lock.
    Executor* existing = g_executor.load(std::memory_order_acquire);
    if (existing) return existing;
    auto* made = new Executor(threads);
    g_executor.store(made, std::memory_order_release);
    return made;
}

Executor& executor() {
    // The fast path takes no lock, so a runtime thread scheduling during shutdown never waits on
    // g_mutex.
    if (Executor* existing = g_executor.load(std::memory_order_acquire)) return *existing;
    return *create_executor(0);
}

// Locals are cleared after the resume, so the next handler on this thread does not see the
// previous task's values.
void resume_with(std::coroutine_handle<> handle, const LocalsPtr& locals) {
    detail::set_current_locals(locals);
    handle.resume();
    detail::set_current_locals(nullptr);
}

}  // namespace

void start(unsigned threads) {
    create_executor(threads);
}

void shutdown() {
    if (Executor* existing = g_executor.load(std::memory_order_acquire)) existing->stop();
}

namespace detail {

void schedule(std::coroutine_handle<> handle, LocalsPtr locals) {
    asio::post(executor().io(),
               [handle, locals = std::move(locals)] { resume_with(handle, locals); });
}

void schedule_after(std::chrono::steady_clock::duration delay, std::coroutine_handle<> handle,
                    LocalsPtr locals) {
    auto timer = std::make_shared<asio::steady_timer>(executor().io(), delay);
    // The timer keeps itself alive by being captured in its own handler. The error code is
    // ignored, so a cancelled wait still resumes the task.
    timer->async_wait([timer, handle, locals = std::move(locals)](
                          const boost::system::error_code&) { resume_with(handle, locals); });
}

void post(std::function<void()> work) {
    asio::post(executor().io(), std::move(work));
}

void post_blocking(std::function<void()> work) {
    executor().blocking().post(std::move(work));
}

void report_escaped_exception(std::exception_ptr exception) noexcept {
    try {
        // The exception is rethrown only to recover its message for the log.
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        logging::error("runtime", "task ended with an exception: {}", e.what());
    } catch (...) {
        logging::error("runtime", "task ended with an unknown exception");
    }
}

namespace {
void start_detached(Task<void> task, LocalsPtr locals) {
    // drive returns a frame suspended at its start, and schedule takes its first step on an
    // executor thread. Because it never suspends at the end, the frame frees itself once the task
    // and the empty done callback finish.
    auto driver = drive(std::move(task), [] {});
    schedule(driver.handle, std::move(locals));
}
}  // namespace

}  // namespace detail

void spawn(Task<void> task) {
    // No locals are passed, so a spawned task starts with no bindings even when spawned from
    // inside a scope.
    detail::start_detached(std::move(task), nullptr);
}

void spawn_inherit(Task<void> task) {
    detail::start_detached(std::move(task), detail::current_locals());
}

}  // namespace runtime
