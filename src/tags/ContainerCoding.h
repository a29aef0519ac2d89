// The coding of the SOLM container a tag read or write asks for: its
// analysis chunks (stripes, transients) left out unless the request
// includes them, and the request's cover-art store for its artwork.
#pragma once

#include "solm/MetadataContainer.h"
#include "tags/AudioFileTag.h"

namespace HV::DB {

inline MetadataCoding readCoding(const TagReadRequest& request) {
    return {request.analysis == EContainerAnalysis::kIncluded ? 0u : kSuppressAnalysis, request.coverArt};
}

inline MetadataCoding writeCoding(const TagWriteRequest& request) {
    return {request.mode == kTagWriteContainerWithAnalysis ? 0u : kSuppressAnalysis, request.coverArt};
}

}  // namespace HV::DB
