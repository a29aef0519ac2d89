// The content file-type registry: which kind of file a path names, found from
// its extension alone. Types and groups are registered in batches at start-up
// and undone last-first at shutdown; between them the lists are only read, so
// the registry takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "krn/WString.h"

namespace HV::KRN {

struct FileTypeGroup;

struct FileType {
    WString singular;
    WString plural;
    std::vector<WString> extensions;   // without dots, in registration order
    FileTypeGroup* ownGroup = nullptr;
};

struct FileTypeGroup {
    WString singular;
    WString plural;
    std::vector<FileType*> members;    // in the order added
};

struct RegistrationMark {
    std::int32_t level = -1;
    std::int32_t types = -1;
    std::int32_t groups = -1;
};

inline bool operator==(const RegistrationMark& a, const RegistrationMark& b) {
    return a.level == b.level && a.types == b.types && a.groups == b.groups;
}

// Indices of the built-in types.
enum EBuiltinFileType : int {
    kFileTypeAllFiles = 0,
    kFileTypeDirectory = 1,
    kFileTypeVolume = 2,
    kFileTypeWav = 3,
    kFileTypeAiff = 4,
    kFileTypeSd2 = 5,
    kFileTypeMidi = 6,
    kFileTypeExecutable = 7,
    kFileTypeDll = 8,
    kFileTypeGif = 9,
    kFileTypeBitmap = 10,
    kFileTypePicture = 11,
    kFileTypeTrueType = 12,
    kBuiltinFileTypeCount = 13
};

namespace FileTypeRegistry {

bool init();
void shutdown();
bool isInitialised();

RegistrationMark beginRegistration();
void endRegistration(const RegistrationMark& mark);
void unregister(const RegistrationMark& mark);
RegistrationMark builtinMark();

FileTypeGroup* addGroup(const WString& singular, const WString& plural);
FileType* addType(const WString& singular, const WString& plural, const WString& extension,
                  std::uint32_t code);
FileType* addTypeInGroup(const WString& singular, const WString& plural, const WString& extension,
                         std::uint32_t code, FileTypeGroup* group);
void addExtension(const WString& extension, FileType* type);
void addTypeToGroup(FileType* type, FileTypeGroup* group);

// One match gives the type, none gives "All Files", two or more give none.
FileType* findByExtension(const WString& extension);
bool isTypeInGroup(const FileType* type, const FileTypeGroup* group);
FileType* builtinType(int index);
// The all-files group (the own group of "All Files").
FileTypeGroup* allFilesGroup();
FileTypeGroup* groupOrAll(FileTypeGroup* group);

// Counts of the registered lists (for tests and diagnostics).
std::size_t typeCount();
std::size_t groupCount();

}  // namespace FileTypeRegistry

}  // namespace HV::KRN
