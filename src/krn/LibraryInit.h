// Start-up and shutdown of the base library, and the language its localised
// texts use. main calls setLanguage and Init_KRN first and Exit_KRN last;
// the library cannot run twice at once in one process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "krn/WString.h"

namespace HV::KRN {

// The version words a caller passes: the ones it was built against. The
// library accepts exactly its own.
constexpr std::uint32_t kKrnVersion = 0x02010000;
constexpr std::uint32_t kKrnBuild = 0x00070001;   // low half 1, high half 7

// The words compiled into the library itself, for a library built on this
// one to compare with the header it was built with.
std::uint32_t krnLibraryVersion();
std::uint32_t krnLibraryBuild();

// The name under which the fatal start-up errors are reported.
extern const char* const kInitKrnSourceName;

// Chooses the language of the localisation tables. A non-empty code (at most
// 15 characters are kept) is taken as it is; with a module and no code the
// user's language is used (DEU, SPA, FRA, ITA, JPN, else ENG); with neither
// no language is set and every text is its own key.
void setLanguage(const void* module, const char* code);
// The module and the code chosen last; the code is empty before any choice
// and when no language is set.
const void* selectedLanguageModule();
std::string selectedLanguageCode();
// True when a table should be loaded: a code was chosen.
bool isLanguageSelected();

// The three-letter language of a language id: its low 10 bits count.
const char* languageNameFromLanguageId(std::uint32_t languageId);

// Starts the library: the version words must be the library's own (and the
// library not started), otherwise the process ends through the fatal
// assertion. companyName null gives the maker's name; it is kept to 255
// units. False when the critical-section pool, the main-thread record or the
// device notification cannot be set up: whatever was done is undone then.
bool Init_KRN(std::uint32_t creatorCode, const WChar* companyName, std::uint32_t version,
              std::uint32_t build);
// Takes down, in reverse, what Init_KRN set up; nothing when it set up
// nothing (never started, or stopped already).
void Exit_KRN();
bool isKrnInitialised();
// "????" until Init_KRN stores the caller's code.
std::uint32_t libraryCreatorCode();

namespace DA {

// Where the user's locale name comes from (for setLanguage without a code);
// an empty function restores the environment's.
void setLocaleSourceForTest(std::function<std::string()> source);
// The steps the last Init_KRN and Exit_KRN took, in order.
std::vector<std::string> libraryStepJournal();

}  // namespace DA

}  // namespace HV::KRN
