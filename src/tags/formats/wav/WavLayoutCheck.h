// The layout check of a WAV tag write: the planned file must have the same
// form type and the same chunks in the same order, byte for byte, but the
// INFO lists and 'free' chunks; in the INFO lists every item of another
// program still there, in order, byte for byte; the same bytes after the
// RIFF form.
#pragma once

#include "tags/rewrite/LayoutCheck.h"

namespace HV::DB {

class WavLayoutCheck final : public LayoutCheck {
public:
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override;
};

}  // namespace HV::DB
