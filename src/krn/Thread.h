// Threads: a base class whose run() executes on a thread of its own, the
// object that stands for the main thread, thread identities and sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace HV::PAL {
class ThreadHandle;
}

namespace HV::KRN {

class ThreadDefinitions {
public:
    enum EThreadPriority : std::int32_t {
        kThreadPriorityNormal = 0,
        kThreadPriorityHighest = 1,
        kThreadPriorityLowest = 2,
        kThreadPriorityTimeCritical = 3,
        kThreadPriorityTimeCriticalToo = 4,
        kThreadPriorityIdle = 5,
        kThreadPriorityBelowNormal = 6,
        kThreadPriorityBelowNormalToo = 7
    };
};

// The system priority (PAL::ESystemPriority) of a priority value; an unknown
// value is kSystemPriorityNormal.
std::int32_t mapThreadPriority(ThreadDefinitions::EThreadPriority priority);

// The owner creates the object, starts it, and when autoDelete is false waits
// for its end (waitForEnd) and deletes it. With autoDelete the thread deletes
// the object itself when run() returns; the owner must not touch it after
// start (or resume).
class Thread : public ThreadDefinitions {
public:
    explicit Thread(std::string name = std::string(), bool autoDelete = false);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Releases the handle (a running thread is detached, not waited for).
    virtual ~Thread();

    virtual void run() = 0;

    // Creates the thread, which waits at a start gate; records handle and id,
    // then lets it run unless startSuspended (see resume). The priority and
    // the name are applied on the new thread before run(). False when a
    // thread was started before or none can be created.
    bool start(void* parameter = nullptr, EThreadPriority priority = kThreadPriorityNormal,
               std::uint32_t stackSize = 0, bool startSuspended = false);
    // Lets a thread started suspended run. False when there is nothing to
    // resume.
    bool resume();
    // Runs run() on the calling thread; with autoDelete, then closes the
    // handle and deletes the object. A crash takes the default signal
    // handling; an escaping exception ends the program.
    bool runProtected();
    // Waits without time-out for the thread to end; joins at most once.
    // True when the thread has ended; false without a handle, from the thread
    // itself (it would wait for ever), or for a thread never resumed.
    bool waitForEnd();
    // Releases the handle (detaching a thread not waited for). True when
    // there was one.
    bool closeHandle();

    bool hasHandle() const { return handle_ != nullptr; }
    std::uint32_t id() const { return id_; }
    std::int32_t priority() const { return priority_; }
    std::uint32_t stackSize() const { return stackSize_; }
    void* parameter() const { return parameter_; }
    bool autoDelete() const { return autoDelete_; }
    void setAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }
    // The full name; the OS keeps its first 15 bytes.
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

protected:
    std::uint32_t stackSize_ = 0;
    std::int32_t priority_ = 0;
    PAL::ThreadHandle* handle_ = nullptr;
    std::uint32_t id_ = 0;
    bool autoDelete_;
    std::string name_;
    void* parameter_ = nullptr;
};

// A thread whose run loop tests an abort flag between its steps. A second
// flag, false until the run loop sets it, tells that the loop has seen the
// request and left its last step, so an owner can tell a thread that stopped
// on request from one still winding down.
class AbortReadyThread : public Thread {
public:
    using Thread::Thread;

    void requestAbort() { abortRequested_.store(true); }
    bool isAbortRequested() const { return abortRequested_.load(); }
    bool isAbortHandled() const { return abortHandled_.load(); }

protected:
    // Called by the run loop once it has acted on the request.
    void markAbortHandled() { abortHandled_.store(true); }

    std::atomic<bool> abortRequested_{false};
    std::atomic<bool> abortHandled_{false};
};

// Stands for the thread that created it (the main thread, from Init_KRN): its
// handle names that thread but is never joined or detached; its name is empty.
class MainThread : public Thread {
public:
    MainThread();
    ~MainThread() override;
    void run() override {}
};

// Creates the one MainThread object on the calling thread and records it.
// False when it ran before (without a destroyMainThread since).
bool createMainThread();
// Deletes the MainThread object and clears the record, so that a later
// createMainThread starts afresh (Exit_KRN).
void destroyMainThread();
// The recorded MainThread, or null.
MainThread* mainThread();

// The entry of every thread: names the thread, applies its priority and runs
// it. -1 for a null object, otherwise 0.
int threadEntry(void* object);
// Names the calling thread for debuggers (the OS keeps 15 bytes). Never fails
// visibly.
void nameThread(const std::string& name);

// The identity of a thread, for owner-thread tests. A default ThreadId names
// no thread.
class ThreadId {
public:
    ThreadId() = default;

    static ThreadId current();
    void setCurrent();

    bool isNull() const { return handle_ == 0; }
    std::uint32_t id() const { return id_; }

    // When both name a thread the ids decide; otherwise the handles do (two
    // null ids are equal).
    bool operator==(const ThreadId& other) const;
    bool operator!=(const ThreadId& other) const { return !(*this == other); }

private:
    std::uintptr_t handle_ = 0;
    std::uint32_t id_ = 0;
};

// Gives the processor to another ready thread.
void yieldThread();
// Sleeps the whole time (a signal does not cut it short).
void sleepMilliseconds(std::uint32_t milliseconds);

}  // namespace HV::KRN
