// Threads and synchronisation primitives over pthreads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace HV::PAL {

// ---- Threads ----

// A thread made by createThread, or the non-owning handle of an existing
// thread (currentThreadHandle). Owned by one object; not thread-safe itself.
class ThreadHandle;

using ThreadFunction = void (*)(void* argument);

// Creates a thread that waits at a start gate until resumeThread. Returns once
// the thread runs and its id is known (idOut). stackSize 0 is the default;
// otherwise at least PTHREAD_STACK_MIN. Null when the thread cannot be made.
ThreadHandle* createThread(ThreadFunction function, void* argument, std::size_t stackSize,
                           std::uint32_t& idOut);
// Opens the start gate. False when it was opened before or the handle does
// not own a thread.
bool resumeThread(ThreadHandle* handle);
// Joins the thread, at most once and never from the thread itself. True when
// the thread has ended (now or at an earlier join); false for the calling
// thread, a handle that does not own a thread, or a thread never resumed.
bool joinThread(ThreadHandle* handle);
// Releases the handle: a thread not yet joined is detached (a thread still at
// its start gate leaves without running its function). May be called from the
// thread itself.
void closeThreadHandle(ThreadHandle* handle);
// True when the handle stands for the calling thread.
bool isCurrentThread(const ThreadHandle* handle);

// A non-owning handle of the calling thread (never joined or detached).
ThreadHandle* currentThreadHandle();

// The kernel id of the calling thread (gettid).
std::uint32_t currentThreadId();
// A token for the calling thread that is never 0 (pthread_self).
std::uintptr_t currentThreadToken();

// Names the calling thread for debuggers and /proc. The OS keeps at most 15
// bytes: the name is cut there, back to a whole UTF-8 character. False when
// the OS refused.
bool setCurrentThreadName(const std::string& name);
// The OS name of the calling thread.
std::string currentThreadName();
// The first 15 bytes of name, cut back to a whole UTF-8 character.
std::string osThreadName(const std::string& name);

// The system's priority scale, which thread priorities are mapped to.
enum ESystemPriority : int {
    kSystemPriorityIdle = -15,
    kSystemPriorityLowest = -2,
    kSystemPriorityBelowNormal = -1,
    kSystemPriorityNormal = 0,
    kSystemPriorityHighest = 2,
    kSystemPriorityTimeCritical = 15
};

// Applies a priority of the system's scale to the calling thread as far as an
// unprivileged process may: kSystemPriorityIdle becomes SCHED_IDLE,
// kSystemPriorityBelowNormal and kSystemPriorityLowest a nice value 5 and 10
// above the current one. Raising a priority needs privileges and is ignored,
// as is every failure.
void applyCurrentThreadPriority(int priority);

void yieldProcessor();
// Sleeps the whole time: a signal does not end the sleep early.
void sleepMilliseconds(std::uint32_t milliseconds);

// ---- Synchronisation ----

// A recursive pthread mutex, stored in place (it lives in pooled blocks).
class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    bool init();
    void destroy();
    void lock();
    bool tryLock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

// Mutex + condition variable + signalled flag. Auto-reset clears the flag when
// a waiter takes it, so one set wakes one waiter.
class EventObject;
EventObject* createEvent(bool manualReset, bool initiallySet);
void destroyEvent(EventObject* event);
void setEvent(EventObject* event);
void resetEvent(EventObject* event);
void waitEvent(EventObject* event);
bool waitEventFor(EventObject* event, std::uint32_t milliseconds);
// Threads blocked in a wait on the event and not yet woken (diagnostics).
std::uint32_t eventWaiters(EventObject* event);

// Mutex + condition variable + count.
class SemaphoreObject;
// Null when initialCount is above maximumCount.
SemaphoreObject* createSemaphore(std::uint32_t initialCount, std::uint32_t maximumCount);
void destroySemaphore(SemaphoreObject* semaphore);
// False (unchanged) when the count is at the maximum.
bool releaseSemaphore(SemaphoreObject* semaphore);
void waitSemaphore(SemaphoreObject* semaphore);
bool waitSemaphoreFor(SemaphoreObject* semaphore, std::uint32_t milliseconds);

}  // namespace HV::PAL
