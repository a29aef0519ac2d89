/*
 * Gathers operating-system, language and processor facts into one snapshot and serves them through
 * locked getters. readSystemInformation reads the kernel release, the user locale and the online
 * processor count from the platform layer. It then runs identifyProcessor over the cpuid leaves
 * and derives core and package counts. Only after that does it copy the finished snapshot into the
 * shared g_info under g_lock. The pure helpers turn raw platform text and register values into the
 * header's enum codes, and until the first successful read every getter returns the snapshot's
 * defaults.
 */
#include "krn/SystemInfo.h"

#include <cstring>
#include <mutex>

#include "platform/System.h"

namespace HV::KRN {

namespace {

// The shared snapshot; its defaults (unknown system, other language, zero counts, a default
// ProcessorInfo) are what the getters return until a read succeeds.
struct SystemInformation {
    std::int32_t osKind = kOperatingSystemUnknown;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::int32_t language = kLanguageOther;
    std::uint32_t processors = 0;
    std::uint32_t physicalCores = 0;
    std::uint32_t packages = 0;
    ProcessorInfo processor;
};

// Written once at start-up; the lock keeps a late reader on another thread
// from seeing a half-written copy.
std::mutex g_lock;
SystemInformation g_info;

// The registers' bytes in order, as the vendor and brand texts are laid out.
void appendRegister(std::string& text, std::uint32_t value) {
    // Low byte first: a register holding 0x44434241 appends the bytes 0x41, 0x42, 0x43, 0x44 in
    // that order.
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

}  // namespace

std::string trimProcessorBrand(std::string_view raw) {
    // Cutting at the first NUL comes before trimming, so blanks in front of padding NULs are
    // removed too: "  Name  \0\0" becomes "Name".
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    std::size_t first = 0;
    while (first < raw.size() && raw[first] == ' ') ++first;
    std::size_t last = raw.size();
    while (last > first && raw[last - 1] == ' ') --last;
    // Reached for an empty text, one holding only blanks, or one that starts with NUL.
    if (first == last) return "<Unkown>";
    return std::string(raw.substr(first, last - first));
}

std::int32_t languageCodeFromLanguageId(std::uint32_t languageId) {
    // Only the low 10 bits choose the code, so 0x407 and 0x807 both give German (0x807 & 0x3ff =
    // 7).
    switch (languageId & 0x3ffu) {
        case 9: return kLanguageEnglish;
        case 12: return kLanguageFrench;
        case 7: return kLanguageGerman;
        case 17: return kLanguageJapanese;
        case 10: return kLanguageSpanish;
        case 16: return kLanguageItalian;
        default: return kLanguageOther;
    }
}

std::uint32_t languageIdFromLocaleName(std::string_view localeName) {
    // The language is the part in front of '_', '.' or '@' ("de_AT.UTF-8").
    const std::size_t end = localeName.find_first_of("_.@");
    // When no separator exists, end is npos and substr takes the whole name, so a bare "en" is
    // looked at entirely.
    std::string_view language = localeName.substr(0, end);
    // Three-letter or empty language parts give 0, which languageCodeFromLanguageId maps to
    // kLanguageOther.
    if (language.size() != 2) return 0;
    // Setting bit 0x20 lower-cases ASCII letters, so "DE_at" matches the "de" entry.
    const char a = static_cast<char>(language[0] | 0x20);
    const char b = static_cast<char>(language[1] | 0x20);
    struct Entry {
        char a, b;
        std::uint32_t id;
    };
    static const Entry kTable[] = {{'d', 'e', 7},  {'e', 'n', 9},  {'e', 's', 10},
                                   {'f', 'r', 12}, {'i', 't', 16}, {'j', 'a', 17}};
    for (const Entry& entry : kTable) {
        if (entry.a == a && entry.b == b) return entry.id;
    }
    return 0;
}

bool parseKernelRelease(std::string_view release, std::uint32_t& major, std::uint32_t& minor) {
    major = 0;
    minor = 0;
    std::size_t pos = 0;
    // Reads a run of decimal digits from pos, leaving pos on the first non-digit, and reports
    // whether at least one digit was consumed.
    auto number = [&](std::uint32_t& out) {
        const std::size_t start = pos;
        std::uint32_t value = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            const std::uint32_t digit = static_cast<std::uint32_t>(release[pos] - '0');
            // A version part above the 32-bit range is nonsense: keep the cap.
            value = value > (0xffffffffu - digit) / 10u ? 0xffffffffu : value * 10u + digit;
            ++pos;
        }
        out = value;
        return pos > start;
    };
    // Text that does not begin with a digit, such as "v6", fails here with major still 0.
    if (!number(major)) return false;
    if (pos < release.size() && release[pos] == '.') {
        ++pos;
        // The result for minor is ignored: "6." and "6.x" still succeed with minor 0, and anything
        // after minor (".0-18-amd64") is never read.
        number(minor);
    }
    return true;
}

void deriveCoreCounts(std::uint32_t processorCount, const ProcessorInfo& info,
                      std::uint32_t& physicalCores, std::uint32_t& packages) {
    // Example: 8 processors with 2 logical per core give 4 physical cores; 1 processor with 2 per
    // core gives 0, raised to 1.
    if (info.logicalPerCore > 1) {
        physicalCores = processorCount / info.logicalPerCore;
        if (physicalCores < 1) physicalCores = 1;
    } else {
        physicalCores = processorCount;
    }
    // A coresPerPackage of 0 or 1 makes each physical core its own package; 4 cores with 4 per
    // package give 1.
    if (info.coresPerPackage >= 2) {
        packages = physicalCores / info.coresPerPackage;
        if (packages < 1) packages = 1;
    } else {
        packages = physicalCores;
    }
}

void identifyProcessor(ProcessorInfo& out) {
    // Resetting first means a failed cpuid leaves the defaults, including an empty vendorText that
    // matches no vendor below.
    out = ProcessorInfo();
    std::uint32_t r[4];

    if (PAL::cpuid(0, 0, r)) {
        out.highestLeaf = r[0];
        // Leaf 0 spells the vendor in ebx, edx, ecx.
        appendRegister(out.vendorText, r[1]);
        appendRegister(out.vendorText, r[3]);
        appendRegister(out.vendorText, r[2]);
    }

    // Zeroed so the Intel branch can test leaf1[3] even when leaf 1 was not read.
    std::uint32_t leaf1[4] = {0, 0, 0, 0};
    if (out.highestLeaf >= 1 && PAL::cpuid(1, 0, leaf1)) {
        const std::uint32_t signature = leaf1[0];
        // Only the 4-bit base fields are taken: signature 0x6F2 gives family 6, model 15, stepping
        // 2.
        out.family = (signature >> 8) & 0xfu;
        out.model = (signature >> 4) & 0xfu;
        out.stepping = signature & 0xfu;
        const std::uint32_t ecx = leaf1[2];
        const std::uint32_t edx = leaf1[3];
        if (edx & (1u << 23)) out.features |= kFeatureMMX;
        if (edx & (1u << 25)) out.features |= kFeatureSSE;
        if (edx & (1u << 26)) out.features |= kFeatureSSE2;
        if (ecx & (1u << 0)) out.features |= kFeatureSSE3;
        if (ecx & (1u << 13)) out.extendedFeatures |= kExtendedCompareExchange16;
    }

    std::uint32_t extendedEdx = 0;
    if (PAL::cpuid(0x80000000u, 0, r)) {
        // A processor without extended leaves may echo anything below the range.
        out.highestExtendedLeaf = r[0] >= 0x80000000u ? r[0] : 0;
    }
    if (out.highestExtendedLeaf != 0) {
        if (out.highestExtendedLeaf >= 0x80000001u && PAL::cpuid(0x80000001u, 0, r)) {
            extendedEdx = r[3];
            if (extendedEdx & (1u << 29)) out.extendedFeatures |= kExtendedLongMode;
            if (extendedEdx & (1u << 20)) out.extendedFeatures |= kExtendedNoExecute;
        }
        std::string brand;
        // Up to three leaves of 16 bytes each, 48 in all; the loop stops early at the highest
        // extended leaf or at a failed call, leaving a shorter text.
        for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= out.highestExtendedLeaf;
             ++leaf) {
            if (!PAL::cpuid(leaf, 0, r)) break;
            for (std::uint32_t value : r) appendRegister(brand, value);
        }
        out.brand = brand;
    }

    if (out.vendorText == "GenuineIntel") {
        out.vendor = kVendorIntel;
        if (out.family == 6) {
            // Example: family 6 model 15 counts as Family6Model13, model 12 as Family6.
            out.generation = out.model < 13 ? kGenerationIntelFamily6 : kGenerationIntelFamily6Model13;
        } else if (out.family == 15) {
            out.generation = kGenerationIntelFamily15;
        }
        // Only with leaf 1 edx bit 28 set are the logical count from ebx bits 16..23 and the core
        // count from leaf 4 used; otherwise logical-per-core and cores-per-package stay 1.
        if (leaf1[3] & (1u << 28)) {
            std::uint32_t logical = (leaf1[1] >> 16) & 0xffu;
            std::uint32_t cores = 1;
            if (out.highestLeaf >= 4 && PAL::cpuid(4, 0, r)) {
                // Leaf 4 eax bits 26..31 hold the core count minus one.
                cores = (r[0] >> 26) + 1;
                out.coresPerPackage = cores;
                if (cores > 1) out.extendedFeatures |= kExtendedMultiCore;
            }
            // A processor that reports 0 logical processors still has itself.
            if (logical < 1) logical = 1;
            // Example: 16 logical over 8 cores give 2 per core and the hyper-threading flag; 4
            // logical over 8 cores give 0, raised to 1.
            out.logicalPerCore = logical / cores;
            if (out.logicalPerCore < 1) out.logicalPerCore = 1;
            if (out.logicalPerCore > 1) out.extendedFeatures |= kExtendedHyperThreading;
        }
    } else if (out.vendorText == "AuthenticAMD") {
        out.vendor = kVendorAMD;
        if (out.family == 6) {
            out.generation = kGenerationAmdFamily6;
        } else if (out.family == 15) {
            out.generation = kGenerationAmdFamily15;
        }
        // extendedEdx stays 0 when leaf 0x80000001 was not read, so no 3DNow flag is set then.
        if (extendedEdx & (1u << 30)) out.features |= kFeature3DNow;
        if (out.highestExtendedLeaf >= 0x80000008u && PAL::cpuid(0x80000008u, 0, r)) {
            const std::uint32_t idSize = (r[2] >> 12) & 0xfu;
            // Example: an id size of 3 gives 1 << 3 = 8 cores; an id size of 0 with a low ecx byte
            // of 3 gives 3 + 1 = 4.
            const std::uint32_t cores = idSize != 0 ? (1u << idSize) : (r[2] & 0xffu) + 1;
            out.coresPerPackage = cores;
            if (cores > 1) out.extendedFeatures |= kExtendedMultiCore;
        }
    } else if (out.vendorText == "CyrixInstead") {
        out.vendor = kVendorCyrix;
    } else if (out.vendorText == "GenuineTMx86") {
        out.vendor = kVendorTransmeta;
    }

    // SSE state needs no probe here: the 64-bit system always saves it.
    out.brand = trimProcessorBrand(out.brand);
}

bool readSystemInformation() {
    // Built in a local so the probes run without the lock, and a failure leaves the shared values
    // untouched.
    SystemInformation info;
    std::string release;
    if (!PAL::kernelRelease(release)) return false;
    info.osKind = kOperatingSystemLinux;
    // A release that does not parse still counts as success, with version 0.0.
    parseKernelRelease(release, info.major, info.minor);
    info.language = languageCodeFromLanguageId(languageIdFromLocaleName(PAL::userLocaleName()));
    info.processors = PAL::onlineProcessorCount();
    identifyProcessor(info.processor);
    deriveCoreCounts(info.processors, info.processor, info.physicalCores, info.packages);

    std::lock_guard<std::mutex> guard(g_lock);
    // Replaces the whole snapshot at once; a later call overwrites an earlier read.
    g_info = info;
    return true;
}

// Each getter locks on its own, so two getters called around a new read may return values from
// different reads.
std::int32_t operatingSystemKind() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.osKind;
}
std::uint32_t operatingSystemMajorVersion() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.major;
}
std::uint32_t operatingSystemMinorVersion() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.minor;
}
std::int32_t languageCode() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.language;
}
std::uint32_t processorCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.processors;
}
std::uint32_t physicalCoreCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.physicalCores;
}
std::uint32_t packageCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_info.packages;
}
ProcessorInfo processorInfo() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Returned by value, so the caller's copy stays fixed after the lock is released.
    return g_info.processor;
}

}  // namespace HV::KRN
