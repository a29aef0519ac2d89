// The tagged value that the content model's property getters return: an
// integer (kTagInteger) or a wide text (kTagText).
#pragma once

#include <cstdint>

#include "krn/WString.h"

namespace HV::VUI {

class PropertyValue {
public:
    static constexpr std::uint32_t kTagInteger = 1;
    static constexpr std::uint32_t kTagText = 5;

    explicit PropertyValue(int value);
    // Keeps its own copy of the text.
    explicit PropertyValue(const KRN::WString& text);

    std::uint32_t getTag() const { return tag_; }
    // Valid with kTagInteger; 0 otherwise.
    std::int32_t getInteger() const { return integer_; }
    // Valid with kTagText; empty otherwise.
    const KRN::WString& getText() const { return text_; }

private:
    std::uint32_t tag_;
    std::int32_t integer_ = 0;
    KRN::WString text_;
};

}  // namespace HV::VUI
