// A value kept out of line: a pointer in the object, the value on the heap
// only once one was set. For members most objects leave at their default (a
// track's audio id, its rarely set texts, its alternative location, foreign
// container chunks), so that every object does not carry their full size. Reads, copies and
// comparisons behave as a plain T member would; a copy is deep.
#pragma once

#include <memory>
#include <utility>

namespace HV::DB {

template <class T>
class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(const OutOfLine& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;

    // The value; T's default while none is held.
    const T& get() const { return value_ ? *value_ : defaultValue(); }

    // Holds a heap copy from now on, whatever the value.
    void set(const T& value) {
        if (value_) {
            *value_ = value;
        } else {
            value_ = std::make_unique<T>(value);
        }
    }
    void set(T&& value) {
        if (value_) {
            *value_ = std::move(value);
        } else {
            value_ = std::make_unique<T>(std::move(value));
        }
    }
    void reset() { value_.reset(); }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b) { return a.get() == b.get(); }
    friend bool operator!=(const OutOfLine& a, const OutOfLine& b) { return !(a == b); }

private:
    static const T& defaultValue() {
        static const T value{};
        return value;
    }

    std::unique_ptr<T> value_;
};

}  // namespace HV::DB
