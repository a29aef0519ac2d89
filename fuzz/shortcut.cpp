// Fuzzes the shortcut (".lnk") parser over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "krn/Shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HV::KRN::ShortcutPaths paths;
    if (HV::KRN::parseShortcut(data, size, paths)) {
        // A success names at least one path.
        if (paths.localBasePath.empty() && paths.relativePath.empty()) __builtin_trap();
    }
    return 0;
}
