#include "krn/FileTypeRegistry.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/Text.h"

namespace HV::KRN {

namespace {

struct BuiltinTypeEntry {
    const char16_t* singular;
    const char16_t* plural;
    const char16_t* extensions[2];
};

// The display names would go through the "lib" text table; none is loaded in
// this program, so the texts are stored as they are.
constexpr BuiltinTypeEntry kBuiltinTypes[kBuiltinFileTypeCount] = {
    {u"Unknown", u"All Files", {u"*", nullptr}},
    {u"Directory", u"Directories", {u"*", nullptr}},
    {u"Volume", u"Volumes", {u"*", nullptr}},
    {u"WAV File", u"WAV Files", {u"wav", nullptr}},
    {u"AIFF File", u"AIFF Files", {u"aif", u"aiff"}},
    {u"SD2 File", u"SD2 Files", {u"sd2", nullptr}},
    {u"MIDI File", u"MIDI Files", {u"mid", nullptr}},
    {u"Executable File", u"Executable Files", {u"exe", u"com"}},
    {u"Dynamic Link Library", u"Dynamic Link Libraries", {u"dll", nullptr}},
    {u"GIF File", u"GIF Files", {u"gif", nullptr}},
    {u"Bitmap File", u"Bitmap Files", {u"bmp", nullptr}},
    {u"Picture File", u"Picture Files", {u"pic", nullptr}},
    {u"True Type Font", u"True Type Font", {u"ttf", nullptr}},
};

struct Registry {
    std::vector<std::unique_ptr<FileType>> types;
    std::vector<std::unique_ptr<FileTypeGroup>> groups;
    std::int32_t level = 0;          // batches registered so far
    std::int32_t openTypes = -1;     // counts when the open batch began; -1: none open
    std::int32_t openGroups = -1;
    bool initialised = false;
    RegistrationMark builtinMark;
    std::array<FileType*, kBuiltinFileTypeCount> builtins{};
};

// Built on first use so that callers running during static initialisation
// find it ready.
Registry& registry() {
    static Registry r;
    return r;
}

bool batchOpen(const Registry& r) { return r.openTypes >= 0; }

void resetRegistry(Registry& r) {
    r.groups.clear();
    r.types.clear();
    r.level = 0;
    r.openTypes = -1;
    r.openGroups = -1;
    r.initialised = false;
    r.builtinMark = RegistrationMark();
    r.builtins.fill(nullptr);
}

}  // namespace

namespace FileTypeRegistry {

bool init() {
    Registry& r = registry();
    if (r.initialised) return true;
    r.initialised = true;
    const RegistrationMark mark = beginRegistration();

    for (int i = 0; i < kBuiltinFileTypeCount; ++i) {
        const BuiltinTypeEntry& e = kBuiltinTypes[i];
        FileType* type = addType(e.singular, e.plural, e.extensions[0], 0);
        if (e.extensions[1] != nullptr) addExtension(e.extensions[1], type);
        r.builtins[i] = type;
    }
    FileTypeGroup* audio = addGroup(u"Audio File", u"Audio Files");
    addTypeToGroup(r.builtins[kFileTypeWav], audio);
    addTypeToGroup(r.builtins[kFileTypeAiff], audio);
    addGroup(u"Sample File", u"Sample Files");
    addGroup(u"Bitmap File", u"Bitmap Files");
    FileTypeGroup* midi = addGroup(u"Midi Sequence", u"Midi Sequences");
    addTypeToGroup(r.builtins[kFileTypeMidi], midi);

    endRegistration(mark);
    r.builtinMark = mark;
    return true;
}

void shutdown() {
    Registry& r = registry();
    if (!r.initialised) return;
    unregister(r.builtinMark);
    // Whatever a caller left registered goes too, so that init starts afresh.
    resetRegistry(r);
}

bool isInitialised() { return registry().initialised; }

RegistrationMark beginRegistration() {
    Registry& r = registry();
    if (!r.initialised || batchOpen(r)) return RegistrationMark();
    RegistrationMark mark;
    mark.level = r.level++;
    mark.types = static_cast<std::int32_t>(r.types.size());
    mark.groups = static_cast<std::int32_t>(r.groups.size());
    r.openTypes = mark.types;
    r.openGroups = mark.groups;
    return mark;
}

void endRegistration(const RegistrationMark& mark) {
    Registry& r = registry();
    if (!batchOpen(r) || mark.level < 0 || mark.level != r.level - 1 ||
        mark.types != r.openTypes || mark.groups != r.openGroups) {
        return;
    }
    r.openTypes = -1;
    r.openGroups = -1;
}

void unregister(const RegistrationMark& mark) {
    Registry& r = registry();
    if (mark.level < 0 || batchOpen(r) || r.level < 1 || mark.level != r.level - 1 ||
        mark.types < 0 || mark.groups < 0) {
        return;
    }
    // A mark beyond the lists cannot be this batch's.
    if (static_cast<std::size_t>(mark.types) > r.types.size() ||
        static_cast<std::size_t>(mark.groups) > r.groups.size()) {
        return;
    }
    r.groups.erase(r.groups.begin() + mark.groups, r.groups.end());

    // Groups of earlier batches must not hold this batch's types; should one
    // have been added anyway, drop it rather than keep a dangling handle.
    const auto firstGone = r.types.begin() + mark.types;
    auto isGone = [&](const FileType* t) {
        return std::any_of(firstGone, r.types.end(),
                           [t](const std::unique_ptr<FileType>& p) { return p.get() == t; });
    };
    if (firstGone != r.types.end()) {
        for (auto& group : r.groups) {
            auto& m = group->members;
            m.erase(std::remove_if(m.begin(), m.end(), isGone), m.end());
        }
    }
    r.types.erase(firstGone, r.types.end());

    for (FileType*& builtin : r.builtins) {
        if (builtin != nullptr && std::none_of(r.types.begin(), r.types.end(),
                                               [builtin](const std::unique_ptr<FileType>& p) {
                                                   return p.get() == builtin;
                                               })) {
            builtin = nullptr;
        }
    }
    if (mark.level == r.builtinMark.level) r.builtinMark = RegistrationMark();
    --r.level;
}

RegistrationMark builtinMark() { return registry().builtinMark; }

FileTypeGroup* addGroup(const WString& singular, const WString& plural) {
    Registry& r = registry();
    if (!r.initialised || !batchOpen(r)) return nullptr;
    auto group = std::make_unique<FileTypeGroup>();
    group->singular = singular;
    group->plural = plural;
    r.groups.push_back(std::move(group));
    return r.groups.back().get();
}

FileType* addType(const WString& singular, const WString& plural, const WString& extension,
                  std::uint32_t /*code*/) {
    Registry& r = registry();
    FileTypeGroup* own = addGroup(singular, plural);
    if (own == nullptr) return nullptr;
    auto type = std::make_unique<FileType>();
    type->singular = singular;
    type->plural = plural;
    type->ownGroup = own;
    r.types.push_back(std::move(type));
    FileType* t = r.types.back().get();
    addExtension(extension, t);
    addTypeToGroup(t, own);
    return t;
}

FileType* addTypeInGroup(const WString& singular, const WString& plural, const WString& extension,
                         std::uint32_t code, FileTypeGroup* group) {
    FileType* type = addType(singular, plural, extension, code);
    if (type != nullptr) addTypeToGroup(type, group);
    return type;
}

void addExtension(const WString& extension, FileType* type) {
    if (type == nullptr) return;
    type->extensions.push_back(extension);
}

void addTypeToGroup(FileType* type, FileTypeGroup* group) {
    if (type == nullptr || group == nullptr) return;
    group->members.push_back(type);
}

FileType* findByExtension(const WString& extension) {
    const Registry& r = registry();
    FileType* result = r.builtins[kFileTypeAllFiles];
    bool matched = false;
    for (const auto& type : r.types) {
        for (const WString& ext : type->extensions) {
            if (!HV::PAL::equalsFolded(ext, extension)) continue;
            if (matched) return nullptr;  // ambiguous
            matched = true;
            result = type.get();
        }
    }
    return result;
}

bool isTypeInGroup(const FileType* type, const FileTypeGroup* group) {
    if (type == nullptr || group == nullptr) return false;
    return std::find(group->members.begin(), group->members.end(), type) != group->members.end();
}

FileType* builtinType(int index) {
    if (index < 0 || index >= kBuiltinFileTypeCount) return nullptr;
    return registry().builtins[static_cast<std::size_t>(index)];
}

FileTypeGroup* allFilesGroup() {
    const FileType* all = registry().builtins[kFileTypeAllFiles];
    return all != nullptr ? all->ownGroup : nullptr;
}

FileTypeGroup* groupOrAll(FileTypeGroup* group) { return group != nullptr ? group : allFilesGroup(); }

std::size_t typeCount() { return registry().types.size(); }

std::size_t groupCount() { return registry().groups.size(); }

}  // namespace FileTypeRegistry

}  // namespace HV::KRN
