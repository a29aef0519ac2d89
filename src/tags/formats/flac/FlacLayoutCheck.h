// The checks of a FLAC tag write. The layout check: the planned file must
// have the same bytes in front of "fLaC" (an ID3v2 tag), every metadata
// block but the Vorbis comment and the padding the same and in order (the
// last-block flag may move), and every byte of the audio frames the same;
// each refusal names which of these would change.
//
// Before that, the plan's own check of what TagLib rendered from the file's
// first bytes (its metadata blocks and some audio behind them): only the
// metadata blocks may differ.
#pragma once

#include <cstdint>
#include <vector>

#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

class FlacLayoutCheck final : public LayoutCheck {
public:
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override;
};

// Whether rendered (what TagLib made of edited, the first bytes of a FLAC
// stream from "fLaC" on, reaching past its metadata blocks) is one whose bytes
// behind its metadata blocks are those behind the blocks of edited, no more
// and no fewer; renderedAudio then gives where its blocks end.
bool renderedChangesOnlyMetadata(const std::vector<char>& edited, const std::vector<char>& rendered,
                                 std::uint64_t& renderedAudio);

}  // namespace HV::DB
