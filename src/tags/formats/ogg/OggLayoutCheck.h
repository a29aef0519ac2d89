// The layout check of an Ogg Vorbis tag write: the planned file must be one
// stream of the same serial number; the identification header, the setup
// header and every audio packet byte for byte the same, each ending on a
// page of the same granule position and end-of-stream flag; every page's
// checksum right and its sequence numbers without new gaps; the same bytes
// after the last page. Only the comment header (the second packet) may
// differ. Where the plan keeps the rest of the file from a page boundary
// on, that rest is proven the same without reading it.
#pragma once

#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

class OggLayoutCheck final : public LayoutCheck {
public:
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override;
};

}  // namespace HV::DB
