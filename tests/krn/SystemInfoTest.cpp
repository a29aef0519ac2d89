/*
 * Checks the helpers behind system information with tables of cases, then checks the live values
 * against the running system. The helpers trim the processor brand text, map a language id or the
 * locale to a language code, parse the kernel release into major and minor numbers, and derive
 * core and package counts. readSystemInformation stores the values that languageCode,
 * processorCount and the other getters return, so tests call it before reading them. On x86_64,
 * identifyProcessor is compared with the first entry of /proc/cpuinfo.
 */
#include "krn/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/Scratch.h"

namespace {

using namespace HV::KRN;

TEST(ProcessorBrand, TrimsLeadingBlanksOrGivesTheUnknownText) {
    struct Case {
        std::string raw;
        std::string expected;
    };
    // Blanks are trimmed from the front and blanks and NULs from the back; text made only of those
    // gives the unknown text, and blanks inside the brand stay.
    const Case cases[] = {
        {"   ", "<Unkown>"},
        {"", "<Unkown>"},
        {std::string("\0\0\0\0", 4), "<Unkown>"},
        {std::string("   \0\0", 5), "<Unkown>"},
        {"       Intel(R) Xeon(R) CPU @ 2.20GHz", "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {std::string("AMD EPYC 7B13 64-Core Processor  \0\0\0", 37), "AMD EPYC 7B13 64-Core Processor"},
        {"A  B", "A  B"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimProcessorBrand(c.raw), c.expected) << '"' << c.raw << '"';
}

TEST(LanguageCode, MapsTheLowTenBitsOfTheLanguageId) {
    struct Case {
        std::uint32_t id;
        std::int32_t code;
    };
    // Only the low ten bits pick the language: 0xc0a & 0x3ff = 10 gives Spanish, while 0x400 | 8
    // keeps 8, which no entry matches, so it gives other.
    const Case cases[] = {
        {9, kLanguageEnglish},     {0x409, kLanguageEnglish}, {0x809, kLanguageEnglish},
        {12, kLanguageFrench},     {0x40c, kLanguageFrench},  {7, kLanguageGerman},
        {0x407, kLanguageGerman},  {17, kLanguageJapanese},   {0x411, kLanguageJapanese},
        {10, kLanguageSpanish},    {0xc0a, kLanguageSpanish}, {16, kLanguageItalian},
        {0x410, kLanguageItalian}, {0x419, kLanguageOther},   {0, kLanguageOther},
        {0x3ff, kLanguageOther},   {0x400 | 8, kLanguageOther},
    };
    for (const Case& c : cases) EXPECT_EQ(languageCodeFromLanguageId(c.id), c.code) << std::hex << c.id;
}

TEST(LanguageCode, ComesFromTheLocaleVariablesInOrder) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::int32_t code;
    };
    // The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides; its language
    // letters are compared without case, and an unlisted or three-letter code gives other.
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR", "ja_JP", kLanguageGerman},
        {nullptr, "fr_FR.UTF-8", "ja_JP", kLanguageFrench},
        {"", "", "ja_JP.eucJP", kLanguageJapanese},
        {nullptr, nullptr, "es_ES@euro", kLanguageSpanish},
        {nullptr, nullptr, "it", kLanguageItalian},
        {nullptr, nullptr, "EN_us", kLanguageEnglish},
        {nullptr, nullptr, "en_GB.UTF-8", kLanguageEnglish},
        {nullptr, nullptr, "C.UTF-8", kLanguageOther},
        {nullptr, nullptr, "POSIX", kLanguageOther},
        {nullptr, nullptr, "C", kLanguageOther},
        {nullptr, nullptr, "deu", kLanguageOther},
        {nullptr, nullptr, "nl_NL", kLanguageOther},
        {"ru_RU", nullptr, "de_DE", kLanguageOther},  // LC_ALL wins even when unknown
        {nullptr, nullptr, nullptr, kLanguageOther},
    };
    for (const Case& c : cases) {
        {
            // Each EnvOverride overrides one variable only for this inner scope, so every case
            // starts from its own values.
            scratch::EnvOverride a("LC_ALL", c.lcAll);
            scratch::EnvOverride m("LC_MESSAGES", c.lcMessages);
            scratch::EnvOverride l("LANG", c.lang);
            // languageCode returns the value stored by readSystemInformation, so it must be read
            // again after the variables change.
            ASSERT_TRUE(readSystemInformation());
            EXPECT_EQ(languageCode(), c.code) << (c.lcAll ? c.lcAll : "-") << " "
                                              << (c.lcMessages ? c.lcMessages : "-") << " "
                                              << (c.lang ? c.lang : "-");
        }
    }
    // Put back what the process's own environment gives.
    readSystemInformation();
}

TEST(KernelRelease, GivesMajorAndMinor) {
    struct Case {
        const char* release;
        bool ok;
        std::uint32_t major;
        std::uint32_t minor;
    };
    // The leading digits of the first two dot-separated fields are taken: a missing or non-numeric
    // minor gives 0, a major too large for 32 bits saturates to 0xffffffff, and text not starting
    // with a digit fails.
    const Case cases[] = {
        {"6.1.0-18-amd64", true, 6, 1},
        {"5.15.133.1-microsoft-standard-WSL2", true, 5, 15},
        {"4", true, 4, 0},
        {"3.x", true, 3, 0},
        {"99999999999.2", true, 0xffffffffu, 2},
        {"", false, 0, 0},
        {"x6.1", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start at 7, so the table shows they are always overwritten, even with 0
        // when parsing fails.
        std::uint32_t major = 7, minor = 7;
        EXPECT_EQ(parseKernelRelease(c.release, major, minor), c.ok) << c.release;
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
    }
}

TEST(CoreCounts, DeriveFromLogicalPerCoreAndCoresPerPackage) {
    struct Case {
        std::uint32_t processors, logicalPerCore, coresPerPackage, physical, packages;
    };
    // For example, 16 processors with 2 logical per core give 8 cores, and 4 cores per package
    // give 2 packages; counts that would come out as 0, such as 1 processor with 2 per core, are
    // raised to 1.
    const Case cases[] = {
        {8, 1, 1, 8, 8},   // nothing known: every processor its own core and package
        {8, 2, 4, 4, 1},
        {16, 2, 4, 8, 2},
        {1, 2, 8, 1, 1},   // never below one
        {4, 1, 2, 4, 2},
        {3, 1, 4, 3, 1},
    };
    for (const Case& c : cases) {
        ProcessorInfo info;
        info.logicalPerCore = c.logicalPerCore;
        info.coresPerPackage = c.coresPerPackage;
        std::uint32_t physical = 0, packages = 0;
        deriveCoreCounts(c.processors, info, physical, packages);
        EXPECT_EQ(physical, c.physical) << c.processors << "/" << c.logicalPerCore << "/" << c.coresPerPackage;
        EXPECT_EQ(packages, c.packages) << c.processors << "/" << c.logicalPerCore << "/" << c.coresPerPackage;
    }
}

TEST(SystemInformation, DescribesThisLinuxSystem) {
    ASSERT_TRUE(readSystemInformation());
    EXPECT_EQ(operatingSystemKind(), kOperatingSystemLinux);

    struct utsname name;
    ASSERT_EQ(::uname(&name), 0);
    std::uint32_t major = 0, minor = 0;
    // The release is read again with uname here, so the stored version must match what the parser
    // gives for it.
    ASSERT_TRUE(parseKernelRelease(name.release, major, minor));
    EXPECT_EQ(operatingSystemMajorVersion(), major);
    EXPECT_EQ(operatingSystemMinorVersion(), minor);
    EXPECT_GE(major, 3u);

    // processorCount must equal the online processor count, and each derived count must lie
    // between 1 and the count above it.
    EXPECT_EQ(processorCount(), static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(physicalCoreCount(), 1u);
    EXPECT_LE(physicalCoreCount(), processorCount());
    EXPECT_GE(packageCount(), 1u);
    EXPECT_LE(packageCount(), physicalCoreCount());
}

#if defined(__x86_64__)
// The first processor's entry of /proc/cpuinfo: its flags and vendor.
bool readCpuinfo(std::set<std::string>& flags, std::string& vendor) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool haveFlags = false;
    while (std::getline(in, line)) {
        // A blank line ends the first processor's entry, so only its fields are read.
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        // The value starts two characters after the colon, past ": "; a line ending at the colon
        // gives an empty value.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "flags") {
            std::istringstream words(value);
            for (std::string w; words >> w;) flags.insert(w);
            haveFlags = true;
        } else if (key == "vendor_id") {
            vendor = value;
        }
    }
    // False means no flags line was seen, which the test turns into a skip.
    return haveFlags;
}

TEST(IdentifyProcessor, AgreesWithTheKernelsView) {
    ProcessorInfo info;
    info.features = 0xffffffffu;  // must be replaced, not added to
    identifyProcessor(info);

    // Architectural on x86_64.
    EXPECT_TRUE(info.features & kFeatureMMX);
    EXPECT_TRUE(info.features & kFeatureSSE);
    EXPECT_TRUE(info.features & kFeatureSSE2);
    EXPECT_TRUE(info.extendedFeatures & kExtendedLongMode);
    // The vendor text must be twelve characters, and the brand must already be free of blanks and
    // NULs at both ends.
    EXPECT_EQ(info.vendorText.size(), 12u);
    EXPECT_GE(info.highestLeaf, 1u);
    EXPECT_GE(info.highestExtendedLeaf, 0x80000004u);
    EXPECT_FALSE(info.brand.empty());
    EXPECT_NE(info.brand.front(), ' ');
    EXPECT_NE(info.brand.back(), ' ');
    EXPECT_EQ(info.brand.find('\0'), std::string::npos);
    EXPECT_GE(info.coresPerPackage, 1u);
    EXPECT_GE(info.logicalPerCore, 1u);
    // The vendor code is checked only for the two vendor texts it is expected to match.
    if (info.vendorText == "GenuineIntel") {
        EXPECT_EQ(info.vendor, kVendorIntel);
    }
    if (info.vendorText == "AuthenticAMD") {
        EXPECT_EQ(info.vendor, kVendorAMD);
    }

    std::set<std::string> flags;
    std::string vendor;
    // The kernel's model name may differ from the brand text (some kernels
    // name a processor themselves), so only vendor and flags are compared.
    if (!readCpuinfo(flags, vendor)) GTEST_SKIP() << "no /proc/cpuinfo flags";
    // vendorText must equal the kernel's vendor_id.
    EXPECT_EQ(info.vendorText, vendor);
    // The kernel names SSE3 "pni". Its flags may hide a bit the instruction
    // reports (it clears features it will not use), so only check that what
    // the kernel shows is found.
    struct Flag {
        const char* name;
        std::uint32_t bit;
        bool extended;
    };
    const Flag known[] = {{"mmx", kFeatureMMX, false},        {"sse", kFeatureSSE, false},
                          {"sse2", kFeatureSSE2, false},      {"pni", kFeatureSSE3, false},
                          {"cx16", kExtendedCompareExchange16, true},
                          {"nx", kExtendedNoExecute, true},   {"lm", kExtendedLongMode, true}};
    // Each flag the kernel lists must be set in the matching word, features or extendedFeatures;
    // flags it omits are not checked.
    for (const Flag& f : known) {
        if (!flags.count(f.name)) continue;
        const std::uint32_t bits = f.extended ? info.extendedFeatures : info.features;
        EXPECT_TRUE(bits & f.bit) << f.name;
    }
}
#endif

}  // namespace
