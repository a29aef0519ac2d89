// Facts about the operating system and the processor, read once at library
// start-up. The processor's feature flags choose the picture routines; the
// rest is kept for inspection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace HV::KRN {

// Operating-system kinds. 1 to 9 name the old desktop systems; this program
// runs on Linux only and always records kOperatingSystemLinux.
enum EOperatingSystemKind : std::int32_t {
    kOperatingSystemUnknown = 0,
    kOperatingSystemLinux = 10
};

// User-interface language codes.
enum ELanguageCode : std::int32_t {
    kLanguageEnglish = 0,
    kLanguageFrench = 1,
    kLanguageGerman = 2,
    kLanguageJapanese = 3,
    kLanguageSpanish = 4,
    kLanguageOther = 5,
    kLanguageItalian = 6
};

// Feature flags of the processor description.
enum EProcessorFeature : std::uint32_t {
    kFeatureMMX = 0x01,
    kFeatureSSE = 0x02,
    kFeature3DNow = 0x04,
    kFeatureSSE2 = 0x08,
    kFeatureSSE3 = 0x10
};

// Extended feature flags of the processor description.
enum EProcessorExtendedFeature : std::uint32_t {
    kExtendedHyperThreading = 0x01,
    kExtendedLongMode = 0x02,
    kExtendedNoExecute = 0x04,
    kExtendedMultiCore = 0x08,
    kExtendedCompareExchange16 = 0x10
};

enum EProcessorVendor : std::int32_t {
    kVendorOther = 0,
    kVendorIntel = 1,
    kVendorAMD = 2,
    kVendorCyrix = 5,
    kVendorTransmeta = 6
};

// The processor's generation, from its vendor, family and model.
enum EProcessorGeneration : std::int32_t {
    kGenerationOther = 0,
    kGenerationIntelFamily6 = 1,         // family 6 before model 13
    kGenerationIntelFamily15 = 2,
    kGenerationIntelFamily6Model13 = 3,  // family 6 from model 13 on
    kGenerationAmdFamily6 = 4,
    kGenerationAmdFamily15 = 5
};

struct ProcessorInfo {
    std::int32_t vendor = kVendorOther;
    std::int32_t generation = kGenerationOther;  // EProcessorGeneration
    std::uint32_t family = 0;
    std::uint32_t model = 0;
    std::uint32_t stepping = 0;
    std::uint32_t features = 0;          // EProcessorFeature bits
    std::uint32_t extendedFeatures = 0;  // EProcessorExtendedFeature bits
    std::uint32_t coresPerPackage = 1;
    std::uint32_t logicalPerCore = 1;
    std::string vendorText;              // the 12 characters of leaf 0
    std::string brand;                   // trimmed, or "<Unkown>"
    std::uint32_t highestLeaf = 0;
    std::uint32_t highestExtendedLeaf = 0;
};

// Fills the description with the processor's identification instruction. On
// a processor without one the description keeps its defaults (brand
// "<Unkown>").
void identifyProcessor(ProcessorInfo& out);

// Reads everything once (later calls read again and replace the values).
// False only when the operating-system version cannot be read.
bool readSystemInformation();

// The values read by readSystemInformation (zero / defaults before).
std::int32_t operatingSystemKind();
std::uint32_t operatingSystemMajorVersion();
std::uint32_t operatingSystemMinorVersion();
std::int32_t languageCode();
std::uint32_t processorCount();
std::uint32_t physicalCoreCount();
std::uint32_t packageCount();
ProcessorInfo processorInfo();

// --- pure helpers (exposed for tests) -------------------------------------

// The brand text without its leading blanks (trailing blanks and NULs are
// dropped as well); "<Unkown>" when nothing remains.
std::string trimProcessorBrand(std::string_view raw);

// The language code of a language id (its low 10 bits count): 9 English,
// 12 French, 7 German, 17 Japanese, 10 Spanish, 16 Italian, else other.
std::int32_t languageCodeFromLanguageId(std::uint32_t languageId);

// The primary language id of a POSIX locale name ("de_DE.UTF-8" -> 7, "en"
// -> 9, "es" 10, "fr" 12, "it" 16, "ja" 17); 0 for any other or an empty name.
std::uint32_t languageIdFromLocaleName(std::string_view localeName);

// major and minor from a kernel release text ("6.1.0-18-amd64" -> 6, 1);
// false (both 0) when it does not start with a number.
bool parseKernelRelease(std::string_view release, std::uint32_t& major, std::uint32_t& minor);

// Physical cores and packages from the processor count and the description.
void deriveCoreCounts(std::uint32_t processorCount, const ProcessorInfo& info,
                      std::uint32_t& physicalCores, std::uint32_t& packages);

}  // namespace HV::KRN
