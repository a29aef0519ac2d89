#include "platform/Threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>

namespace HV::PAL {

namespace {

// Plain new (not the nothrow form) so every object here pairs with plain
// delete whatever allocator replacements a program links in.
template <typename T>
T* newOrNull() {
    try {
        return new T;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Shared by the creator and the new thread; the last one out frees it. The
// thread parks here until resumed (or released without running when its
// handle is closed first).
struct StartGate {
    enum State { kWaiting, kResumed, kCancelled };

    std::mutex mutex;
    std::condition_variable changed;
    bool idKnown = false;
    std::uint32_t id = 0;
    State state = kWaiting;
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    std::atomic<int> references{2};
};

void releaseGate(StartGate* gate) {
    if (gate->references.fetch_sub(1) == 1) {
        delete gate;
    }
}

void openGate(StartGate* gate, StartGate::State state) {
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->state = state;
    }
    gate->changed.notify_all();
    releaseGate(gate);
}

void* threadStart(void* parameter) {
    StartGate* gate = static_cast<StartGate*>(parameter);
    ThreadFunction function;
    void* argument;
    bool run;
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->id = currentThreadId();
        gate->idKnown = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->state != StartGate::kWaiting; });
        run = gate->state == StartGate::kResumed;
        function = gate->function;
        argument = gate->argument;
    }
    releaseGate(gate);
    // The handle may be closed (and freed) by now, even by function itself:
    // nothing here touches it.
    if (run) {
        function(argument);
    }
    return nullptr;
}

}  // namespace

class ThreadHandle {
public:
    pthread_t thread{};
    bool owned = false;
    bool joined = false;
    StartGate* gate = nullptr;  // held until the gate is opened
};

ThreadHandle* createThread(ThreadFunction function, void* argument, std::size_t stackSize,
                           std::uint32_t& idOut) {
    idOut = 0;
    if (function == nullptr) {
        return nullptr;
    }
    StartGate* gate = newOrNull<StartGate>();
    ThreadHandle* handle = newOrNull<ThreadHandle>();
    if (gate == nullptr || handle == nullptr) {
        delete gate;
        delete handle;
        return nullptr;
    }
    gate->function = function;
    gate->argument = argument;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete gate;
        delete handle;
        return nullptr;
    }
    bool ok = true;
    if (stackSize != 0) {
        std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0) {
            const std::size_t pageSize = static_cast<std::size_t>(page);
            const std::size_t rest = size % pageSize;
            if (rest != 0) {
                ok = size <= std::numeric_limits<std::size_t>::max() - (pageSize - rest);
                size += pageSize - rest;
            }
        }
        ok = ok && pthread_attr_setstacksize(&attributes, size) == 0;
    }
    ok = ok && pthread_create(&handle->thread, &attributes, threadStart, gate) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        delete gate;
        delete handle;
        return nullptr;
    }
    handle->owned = true;
    handle->gate = gate;
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [gate] { return gate->idKnown; });
        idOut = gate->id;
    }
    return handle;
}

bool resumeThread(ThreadHandle* handle) {
    if (handle == nullptr || !handle->owned || handle->gate == nullptr) {
        return false;
    }
    StartGate* gate = handle->gate;
    handle->gate = nullptr;
    openGate(gate, StartGate::kResumed);
    return true;
}

bool joinThread(ThreadHandle* handle) {
    if (handle == nullptr || !handle->owned) {
        return false;
    }
    if (handle->joined) {
        return true;
    }
    // A thread never resumed would never end; the thread itself cannot wait
    // for its own end.
    if (handle->gate != nullptr || pthread_equal(handle->thread, pthread_self())) {
        return false;
    }
    if (pthread_join(handle->thread, nullptr) != 0) {
        return false;
    }
    handle->joined = true;
    return true;
}

void closeThreadHandle(ThreadHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->owned) {
        if (handle->gate != nullptr) {
            StartGate* gate = handle->gate;
            handle->gate = nullptr;
            openGate(gate, StartGate::kCancelled);
        }
        if (!handle->joined) {
            pthread_detach(handle->thread);
        }
    }
    delete handle;
}

bool isCurrentThread(const ThreadHandle* handle) {
    return handle != nullptr && pthread_equal(handle->thread, pthread_self());
}

ThreadHandle* currentThreadHandle() {
    ThreadHandle* handle = newOrNull<ThreadHandle>();
    if (handle != nullptr) {
        handle->thread = pthread_self();
    }
    return handle;
}

namespace {

// The id is asked of the kernel once per thread: the model compares the
// calling thread with its owner on every look-up, and a system call each
// time cost more than the look-up itself. A child made by fork is another
// thread with the same variables, so it forgets the id it inherited.
thread_local std::uint32_t t_threadId = 0;

void forgetThreadIdInChild() { t_threadId = 0; }

}  // namespace

std::uint32_t currentThreadId() {
    if (t_threadId == 0) {
        // Set up before the first id is kept, so no kept id misses it.
        static const bool forgetsInChild = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
        (void)forgetsInChild;
        t_threadId = static_cast<std::uint32_t>(gettid());
    }
    return t_threadId;
}

std::uintptr_t currentThreadToken() {
    // pthread_t is an address on glibc and never 0 for a live thread.
    const std::uintptr_t token = static_cast<std::uintptr_t>(pthread_self());
    return token != 0 ? token : 1;
}

std::string osThreadName(const std::string& name) {
    constexpr std::size_t kMaximum = 15;
    std::string text = name.substr(0, name.find('\0'));
    if (text.size() <= kMaximum) {
        return text;
    }
    std::size_t cut = kMaximum;
    // Never keep the first bytes of a character whose last bytes are cut off.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

bool setCurrentThreadName(const std::string& name) {
    return pthread_setname_np(pthread_self(), osThreadName(name).c_str()) == 0;
}

std::string currentThreadName() {
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        return std::string();
    }
    return std::string(buffer);
}

void applyCurrentThreadPriority(int priority) {
    if (priority == kSystemPriorityIdle) {
        sched_param parameters{};
        parameters.sched_priority = 0;
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters);
        return;
    }
    if (priority == kSystemPriorityBelowNormal || priority == kSystemPriorityLowest) {
        // On Linux the nice value is per thread when addressed by its id.
        const id_t tid = static_cast<id_t>(gettid());
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, tid);
        if (current == -1 && errno != 0) {
            return;
        }
        const int wanted = std::min(current + (priority == kSystemPriorityBelowNormal ? 5 : 10), 19);
        (void)setpriority(PRIO_PROCESS, tid, wanted);
    }
    // Raising a priority needs CAP_SYS_NICE: left as it is.
}

void yieldProcessor() {
    sched_yield();
}

void sleepMilliseconds(std::uint32_t milliseconds) {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// ---- RecursiveMutex ----

bool RecursiveMutex::init() {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&mutex_, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

void RecursiveMutex::destroy() {
    pthread_mutex_destroy(&mutex_);
}

void RecursiveMutex::lock() {
    pthread_mutex_lock(&mutex_);
}

bool RecursiveMutex::tryLock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

void RecursiveMutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

// ---- Events ----

// An auto-reset set with a thread waiting hands a wake to exactly one waiter
// (counted in pendingWakes) and leaves the event clear, so two sets with two
// threads waiting wake both; with nobody waiting it only marks the event, so
// sets before a wait do not add up.
class EventObject {
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool manualReset = false;
    bool signalled = false;
    std::uint32_t waiters = 0;
    std::uint32_t pendingWakes = 0;
};

EventObject* createEvent(bool manualReset, bool initiallySet) {
    EventObject* event = newOrNull<EventObject>();
    if (event != nullptr) {
        event->manualReset = manualReset;
        event->signalled = initiallySet;
    }
    return event;
}

void destroyEvent(EventObject* event) {
    delete event;
}

void setEvent(EventObject* event) {
    std::lock_guard<std::mutex> lock(event->mutex);
    if (event->manualReset) {
        event->signalled = true;
        event->changed.notify_all();
    } else if (event->waiters > event->pendingWakes) {
        ++event->pendingWakes;
        event->changed.notify_one();
    } else {
        event->signalled = true;
    }
}

void resetEvent(EventObject* event) {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = false;
}

namespace {

// Waits until the event is signalled or deadline passes; takes the signal of
// an auto-reset event. Called with the lock held.
template <typename Wait>
bool waitEventLocked(EventObject* event, std::unique_lock<std::mutex>& lock, Wait wait) {
    if (event->manualReset) {
        ++event->waiters;
        const bool woken = wait(lock, [event] { return event->signalled; });
        --event->waiters;
        return woken;
    }
    if (event->signalled) {
        event->signalled = false;
        return true;
    }
    ++event->waiters;
    const bool woken =
        wait(lock, [event] { return event->pendingWakes > 0 || event->signalled; });
    --event->waiters;
    if (!woken) {
        return false;
    }
    if (event->pendingWakes > 0) {
        --event->pendingWakes;
    } else {
        event->signalled = false;
    }
    return true;
}

}  // namespace

void waitEvent(EventObject* event) {
    std::unique_lock<std::mutex> lock(event->mutex);
    waitEventLocked(event, lock, [event](std::unique_lock<std::mutex>& held, auto ready) {
        event->changed.wait(held, ready);
        return true;
    });
}

bool waitEventFor(EventObject* event, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(event->mutex);
    return waitEventLocked(
        event, lock, [event, milliseconds](std::unique_lock<std::mutex>& held, auto ready) {
            return event->changed.wait_for(held, std::chrono::milliseconds(milliseconds),
                                           ready);
        });
}

std::uint32_t eventWaiters(EventObject* event) {
    std::lock_guard<std::mutex> lock(event->mutex);
    return event->waiters - (event->manualReset ? 0 : event->pendingWakes);
}

// ---- Semaphores ----

class SemaphoreObject {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t count = 0;
    std::uint32_t maximum = 0;
};

SemaphoreObject* createSemaphore(std::uint32_t initialCount, std::uint32_t maximumCount) {
    if (initialCount > maximumCount) {
        return nullptr;
    }
    SemaphoreObject* semaphore = newOrNull<SemaphoreObject>();
    if (semaphore != nullptr) {
        semaphore->count = initialCount;
        semaphore->maximum = maximumCount;
    }
    return semaphore;
}

void destroySemaphore(SemaphoreObject* semaphore) {
    delete semaphore;
}

bool releaseSemaphore(SemaphoreObject* semaphore) {
    // Notified under the lock: a woken waiter may destroy the semaphore as
    // soon as it can take the lock.
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    if (semaphore->count >= semaphore->maximum) {
        return false;
    }
    ++semaphore->count;
    semaphore->changed.notify_one();
    return true;
}

void waitSemaphore(SemaphoreObject* semaphore) {
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    semaphore->changed.wait(lock, [semaphore] { return semaphore->count > 0; });
    --semaphore->count;
}

bool waitSemaphoreFor(SemaphoreObject* semaphore, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    if (!semaphore->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [semaphore] { return semaphore->count > 0; })) {
        return false;
    }
    --semaphore->count;
    return true;
}

}  // namespace HV::PAL
