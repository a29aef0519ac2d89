/*
 * Wraps platform threads in Thread objects and keeps one MainThread record for the process. start
 * stores the parameter, mapped priority and stack size, then creates the platform thread with
 * startThread and this. The new thread enters threadEntry, which names it, applies the stored
 * priority and calls runProtected to run the work and, with autoDelete, close the handle and
 * delete the object. createMainThread and destroyMainThread manage a single MainThread through
 * atomics, while ThreadId and the timing functions wrap the calling thread's identity, yielding
 * and sleeping.
 */
#include "krn/Thread.h"

#include <new>
#include <utility>

#include "platform/Threads.h"

namespace HV::KRN {

// Paired enum values map to the same system priority; a value outside the enum falls back to
// normal.
std::int32_t mapThreadPriority(ThreadDefinitions::EThreadPriority priority) {
    switch (priority) {
        case ThreadDefinitions::kThreadPriorityNormal:
            return PAL::kSystemPriorityNormal;
        case ThreadDefinitions::kThreadPriorityHighest:
            return PAL::kSystemPriorityHighest;
        case ThreadDefinitions::kThreadPriorityLowest:
            return PAL::kSystemPriorityLowest;
        case ThreadDefinitions::kThreadPriorityTimeCritical:
        case ThreadDefinitions::kThreadPriorityTimeCriticalToo:
            return PAL::kSystemPriorityTimeCritical;
        case ThreadDefinitions::kThreadPriorityIdle:
            return PAL::kSystemPriorityIdle;
        case ThreadDefinitions::kThreadPriorityBelowNormal:
        case ThreadDefinitions::kThreadPriorityBelowNormalToo:
            return PAL::kSystemPriorityBelowNormal;
    }
    return PAL::kSystemPriorityNormal;
}

namespace {

void startThread(void* object) {
    threadEntry(object);
}

}  // namespace

// ---- Thread ----

Thread::Thread(std::string name, bool autoDelete)
    : autoDelete_(autoDelete), name_(std::move(name)) {}

Thread::~Thread() {
    closeHandle();
}

bool Thread::start(void* parameter, EThreadPriority priority, std::uint32_t stackSize,
                   bool startSuspended) {
    // A Thread starts at most once while it holds a handle.
    if (handle_ != nullptr) {
        return false;
    }
    // Set before createThread because the new thread reads the priority and name in threadEntry.
    parameter_ = parameter;
    priority_ = mapThreadPriority(priority);
    stackSize_ = stackSize;
    std::uint32_t id = 0;
    PAL::ThreadHandle* handle = PAL::createThread(startThread, this, stackSize, id);
    if (handle == nullptr) {
        return false;
    }
    handle_ = handle;
    id_ = id;
    // Left waiting: resume must be called later to let it run.
    if (startSuspended) {
        return true;
    }
    // With autoDelete the object may be gone as soon as the gate opens.
    PAL::resumeThread(handle);
    // Only the local handle is used after resuming, never a member.
    return true;
}

bool Thread::resume() {
    return PAL::resumeThread(handle_);
}

bool Thread::runProtected() {
    run();
    if (autoDelete_) {
        // Closing before delete leaves the destructor's closeHandle with nothing to do.
        closeHandle();
        id_ = 0;
        delete this;
    }
    return true;
}

bool Thread::waitForEnd() {
    // Joining the calling thread itself could never return.
    if (handle_ == nullptr || PAL::isCurrentThread(handle_)) {
        return false;
    }
    return PAL::joinThread(handle_);
}

bool Thread::closeHandle() {
    if (handle_ == nullptr) {
        return false;
    }
    PAL::closeThreadHandle(handle_);
    handle_ = nullptr;
    return true;
}

int threadEntry(void* object) {
    if (object == nullptr) {
        return -1;
    }
    Thread* thread = static_cast<Thread*>(object);
    if (!thread->name().empty()) {
        nameThread(thread->name());
    }
    PAL::applyCurrentThreadPriority(thread->priority());
    thread->runProtected();
    return 0;
}

void nameThread(const std::string& name) {
    (void)PAL::setCurrentThreadName(name);
}

// ---- MainThread ----

namespace {

std::atomic<MainThread*> g_mainThread{nullptr};
std::atomic<bool> g_mainThreadCreated{false};

}  // namespace

MainThread::MainThread() {
    handle_ = PAL::currentThreadHandle();
    id_ = PAL::currentThreadId();
}

MainThread::~MainThread() {
    closeHandle();
    MainThread* self = this;
    // Clears the global only if it still points at this object.
    g_mainThread.compare_exchange_strong(self, nullptr);
}

bool createMainThread() {
    // Only the first caller since start-up or since the last destroyMainThread gets past; the
    // MainThread records the calling thread's handle and id.
    if (g_mainThreadCreated.exchange(true)) {
        return false;
    }
    if (g_mainThread.load() == nullptr) {
        g_mainThread.store(new MainThread);
    }
    return true;
}

void destroyMainThread() {
    delete g_mainThread.exchange(nullptr);
    // Reset after the delete, so createMainThread can build a new one.
    g_mainThreadCreated.store(false);
}

MainThread* mainThread() {
    return g_mainThread.load();
}

// ---- ThreadId ----

ThreadId ThreadId::current() {
    ThreadId id;
    id.setCurrent();
    return id;
}

void ThreadId::setCurrent() {
    handle_ = PAL::currentThreadToken();
    id_ = PAL::currentThreadId();
}

bool ThreadId::operator==(const ThreadId& other) const {
    // Two set tokens compare by thread id; if either token is 0, the two are equal only when both
    // are 0.
    if (handle_ != 0 && other.handle_ != 0) {
        return id_ == other.id_;
    }
    return handle_ == other.handle_;
}

// ---- Timing ----

void yieldThread() {
    PAL::yieldProcessor();
}

void sleepMilliseconds(std::uint32_t milliseconds) {
    PAL::sleepMilliseconds(milliseconds);
}

}  // namespace HV::KRN
