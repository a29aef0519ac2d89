#include "krn/Thread.h"

#include <new>
#include <utility>

#include "platform/Threads.h"

namespace HV::KRN {

std::int32_t mapThreadPriority(ThreadDefinitions::EThreadPriority priority) {
    switch (priority) {
        case ThreadDefinitions::kThreadPriorityNormal:
            return 0;
        case ThreadDefinitions::kThreadPriorityHighest:
            return 2;
        case ThreadDefinitions::kThreadPriorityLowest:
            return -2;
        case ThreadDefinitions::kThreadPriorityTimeCritical:
        case ThreadDefinitions::kThreadPriorityTimeCriticalToo:
            return 15;
        case ThreadDefinitions::kThreadPriorityIdle:
            return -15;
        case ThreadDefinitions::kThreadPriorityBelowNormal:
        case ThreadDefinitions::kThreadPriorityBelowNormalToo:
            return -1;
    }
    return 0;
}

namespace {

void startThread(void* object) {
    threadEntry(object);
}

}  // namespace

// ---- Thread ----

Thread::Thread(std::string name, bool autoDelete)
    : m_autoDelete(autoDelete), m_name(std::move(name)) {}

Thread::~Thread() {
    closeHandle();
}

bool Thread::start(void* parameter, EThreadPriority priority, std::uint32_t stackSize,
                   bool startSuspended) {
    if (m_handle != nullptr) {
        return false;
    }
    m_parameter = parameter;
    m_priority = mapThreadPriority(priority);
    m_stackSize = stackSize;
    std::uint32_t id = 0;
    PAL::ThreadHandle* handle = PAL::createThread(startThread, this, stackSize, id);
    if (handle == nullptr) {
        return false;
    }
    m_handle = handle;
    m_id = id;
    if (startSuspended) {
        return true;
    }
    // With autoDelete the object may be gone as soon as the gate opens.
    PAL::resumeThread(handle);
    return true;
}

bool Thread::resume() {
    return PAL::resumeThread(m_handle);
}

bool Thread::runProtected() {
    run();
    if (m_autoDelete) {
        closeHandle();
        m_id = 0;
        delete this;
    }
    return true;
}

bool Thread::waitForEnd() {
    if (m_handle == nullptr || PAL::isCurrentThread(m_handle)) {
        return false;
    }
    return PAL::joinThread(m_handle);
}

bool Thread::closeHandle() {
    if (m_handle == nullptr) {
        return false;
    }
    PAL::closeThreadHandle(m_handle);
    m_handle = nullptr;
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
    m_handle = PAL::currentThreadHandle();
    m_id = PAL::currentThreadId();
}

MainThread::~MainThread() {
    closeHandle();
    MainThread* self = this;
    g_mainThread.compare_exchange_strong(self, nullptr);
}

bool createMainThread() {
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
    m_handle = PAL::currentThreadToken();
    m_id = PAL::currentThreadId();
}

bool ThreadId::operator==(const ThreadId& other) const {
    if (m_handle != 0 && other.m_handle != 0) {
        return m_id == other.m_id;
    }
    return m_handle == other.m_handle;
}

// ---- Timing ----

void yieldThread() {
    PAL::yieldProcessor();
}

void sleepMilliseconds(std::uint32_t milliseconds) {
    PAL::sleepMilliseconds(milliseconds);
}

}  // namespace HV::KRN
