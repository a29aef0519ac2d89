// The genre names of ID3v1 and the Winamp extensions, numbers 0 to 147, in
// the spellings this program has always written: the older ones where the
// published lists differ (AlternRock, Psychadelic, Bebob, A capella, Trash
// Metal). A number the old players gave a slur to carries the name used
// today instead.
#pragma once

#include <cstdint>

#include "krn/WString.h"

namespace HV::DB {

constexpr std::int32_t kId3v1GenreCount = 148;

// The name of genre number; empty for a negative number or one above 147.
HV::KRN::WString id3v1GenreName(std::int32_t number);

}  // namespace HV::DB
