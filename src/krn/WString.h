// The program's wide text: UTF-16 code units. Lengths, limits and byte
// formats are counted in these units (Linux wchar_t is 32-bit, so it is
// never used for the program's text).
#pragma once

#include <string>
#include <string_view>

namespace HV::KRN {

using WChar = char16_t;
using WString = std::u16string;
using WStringView = std::u16string_view;

}  // namespace HV::KRN
