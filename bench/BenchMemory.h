// Memory figures for the benchmarks: the heap in use and the process's
// resident high-water mark.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchmemory {

// Bytes the heap hands out now (glibc's mallinfo2).
inline std::size_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// VmHWM of /proc/self/status in bytes; 0 when it cannot be read. Only its
// growth during a first run means anything: later runs reuse pages.
inline std::size_t peakResidentBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtoull(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib * 1024;
}

// The heap and the resident high-water mark when made; what each grew by
// since, per item handled.
struct Growth {
    std::size_t heap = heapBytesInUse();
    std::size_t peak = peakResidentBytes();
    double heapPerItem(std::size_t items) const {
        return static_cast<double>(heapBytesInUse() - heap) / static_cast<double>(items);
    }
    double peakPerItem(std::size_t items) const {
        return static_cast<double>(peakResidentBytes() - peak) / static_cast<double>(items);
    }
};

}  // namespace benchmemory
