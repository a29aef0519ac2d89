/*
 * Defines the root and collection names and the two path helpers that PlaylistTree uses to
 * normalise lookup keys and to build child paths.
 */
#include "Base/Database/PlaylistTree.h"

namespace HV::DB {

const char16_t kPlaylistRootName[] = u"$ROOT";
const char16_t kCollectionListName[] = u"$COLLECTION";

HV::KRN::WString normalisePlaylistPath(const HV::KRN::WString& path) {
    std::size_t begin = 0;
    std::size_t end = path.size();
    // Each end is trimmed at most once; for "\" alone the first trim makes begin equal end, so the
    // second is skipped and the result is empty.
    if (begin < end && path[begin] == kPlaylistPathSeparator) ++begin;
    if (begin < end && path[end - 1] == kPlaylistPathSeparator) --end;
    return path.substr(begin, end - begin);
}

HV::KRN::WString joinPlaylistPath(const HV::KRN::WString& parentPath, const HV::KRN::WString& name,
                                  bool parentIsRoot) {
    // The root's name never enters a path, so top-level nodes are keyed by their bare name.
    if (parentIsRoot) return name;
    HV::KRN::WString path;
    path.reserve(parentPath.size() + 1 + name.size());
    path += parentPath;
    path += kPlaylistPathSeparator;
    path += name;
    return path;
}

}  // namespace HV::DB
