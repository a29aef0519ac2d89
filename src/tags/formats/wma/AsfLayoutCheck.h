// The checks of a WMA tag write. The layout check: both headers are sound
// (each lies within its file, the objects it counts fill it exactly, and
// each holds what its fields say), with the same reserved bytes; the objects
// that hold attributes (the content description, the extended content
// description, the header extension's metadata and metadata library) may
// change, move, come or go, but every other object of the header, and of
// the header extension, stays byte for byte and in its order; every object
// behind the header (the data object, the indices) and every byte after the
// last object stay byte for byte.
//
// Before that, the plan's own check of what the header editor saved: only
// the header object may differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

class AsfLayoutCheck final : public LayoutCheck {
public:
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override;
};

// Whether saved (what the header editor made of given, the first bytes of an
// ASF file from its header object on) starts with an ASF header object and
// goes on with the bytes behind the header object of given, no more and no
// fewer; givenHeader and savedHeader then give the sizes of the two header
// objects. False, with why, otherwise.
bool savedChangesOnlyHeader(const std::vector<std::uint8_t>& given, const std::vector<std::uint8_t>& saved,
                            std::uint64_t& givenHeader, std::uint64_t& savedHeader, std::string& why);

}  // namespace HV::DB
