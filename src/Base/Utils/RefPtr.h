// A counted reference to a RefCount-derived object. The pointer word is
// changed only by atomic exchange, so any thread may assign or reset a
// RefPtr another thread also uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "Base/Utils/RefCount.h"

namespace HV::KRN {

template <class T>
class RefPtr {
    template <class U>
    friend class RefPtr;

    template <class U>
    using IfConvertible = std::enable_if_t<std::is_convertible<U*, T*>::value, int>;

public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}
    // Adds a reference unconditionally: for a new object, or one the caller
    // holds a reference to. Null when the object is already queued for
    // deletion.
    explicit RefPtr(T* object) : object_(adopt(object)) {}
    // Copies add a reference only while the object is alive (count at least
    // 1); a copy of a dying object is null.
    RefPtr(const RefPtr& other) : object_(share(other.get())) {}
    template <class U, IfConvertible<U> = 0>
    RefPtr(const RefPtr<U>& other) : object_(share(other.get())) {}
    RefPtr(RefPtr&& other) noexcept : object_(other.object_.exchange(nullptr, std::memory_order_acq_rel)) {}
    template <class U, IfConvertible<U> = 0>
    RefPtr(RefPtr<U>&& other) noexcept : object_(other.object_.exchange(nullptr, std::memory_order_acq_rel)) {}

    ~RefPtr() { reset(); }

    // The new reference is taken before the old one is dropped, so assigning
    // a RefPtr to itself keeps the object.
    RefPtr& operator=(const RefPtr& other) {
        replace(share(other.get()));
        return *this;
    }
    template <class U, IfConvertible<U> = 0>
    RefPtr& operator=(const RefPtr<U>& other) {
        replace(share(other.get()));
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        replace(other.object_.exchange(nullptr, std::memory_order_acq_rel));
        return *this;
    }
    template <class U, IfConvertible<U> = 0>
    RefPtr& operator=(RefPtr<U>&& other) noexcept {
        replace(other.object_.exchange(nullptr, std::memory_order_acq_rel));
        return *this;
    }
    RefPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Empties the pointer and drops the reference it held. When two threads
    // reset the same RefPtr, only one of them gets the object to release.
    void reset() noexcept { replace(nullptr); }

    T* get() const noexcept { return object_.load(std::memory_order_acquire); }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

    friend bool operator==(const RefPtr& a, const RefPtr& b) noexcept { return a.get() == b.get(); }
    friend bool operator!=(const RefPtr& a, const RefPtr& b) noexcept { return a.get() != b.get(); }
    friend bool operator==(const RefPtr& a, std::nullptr_t) noexcept { return a.get() == nullptr; }
    friend bool operator!=(const RefPtr& a, std::nullptr_t) noexcept { return a.get() != nullptr; }

private:
    static T* adopt(T* object) {
        return object != nullptr && object->addRef(true) >= 1 ? object : nullptr;
    }
    static T* share(T* object) {
        return object != nullptr && object->addRef(false) > 1 ? object : nullptr;
    }
    // release() never deletes in place; a failed allocation of its queue node
    // ends the program, as it would in any destructor.
    void replace(T* object) noexcept {
        if (T* const old = object_.exchange(object, std::memory_order_acq_rel)) old->release();
    }

    std::atomic<T*> object_{nullptr};
};

}  // namespace HV::KRN
