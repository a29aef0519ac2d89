/*
 * Keeps the process-wide lists of file types and groups in one Registry built on first use, and
 * finds a type from an extension. Types and groups are only added inside an open batch.
 * beginRegistration records the list sizes in a mark, the add calls append, and endRegistration
 * closes the batch with that same mark. Later, unregister cuts both lists back to the mark, newest
 * batch first. init registers the thirteen built-in types as the first batch and keeps its mark;
 * shutdown removes that batch and resets everything, so init can run again.
 */
#include "krn/FileTypeRegistry.h"

#include <algorithm>
#include <array>
#include <memory>

#include "krn/Localisation.h"
#include "platform/Text.h"

namespace HV::KRN {

namespace {

// The display names are keys of the "lib" text table: without a language
// they stay as written here.
struct BuiltinTypeEntry {
    const char* singular;
    const char* plural;
    const char16_t* extensions[2];
};

// Indexed by EBuiltinFileType, so entry 3 is the WAV type that init puts in the audio group. A
// null second extension means the type has only one. Three entries share "*", so findByExtension
// of "*" sees three matches and returns null.
constexpr BuiltinTypeEntry kBuiltinTypes[kBuiltinFileTypeCount] = {
    {"Unknown", "All Files", {u"*", nullptr}},
    {"Directory", "Directories", {u"*", nullptr}},
    {"Volume", "Volumes", {u"*", nullptr}},
    {"WAV File", "WAV Files", {u"wav", nullptr}},
    {"AIFF File", "AIFF Files", {u"aif", u"aiff"}},
    {"SD2 File", "SD2 Files", {u"sd2", nullptr}},
    {"MIDI File", "MIDI Files", {u"mid", nullptr}},
    {"Executable File", "Executable Files", {u"exe", u"com"}},
    {"Dynamic Link Library", "Dynamic Link Libraries", {u"dll", nullptr}},
    {"GIF File", "GIF Files", {u"gif", nullptr}},
    {"Bitmap File", "Bitmap Files", {u"bmp", nullptr}},
    {"Picture File", "Picture Files", {u"pic", nullptr}},
    {"True Type Font", "True Type Font", {u"ttf", nullptr}},
};

// Each display name goes through the "lib" table, whose first use loads the selected language's
// catalogue.
WString libraryText(const char* key) { return LocalisationTable::library().translate(key); }

struct Registry {
    // Each type and group is its own heap object, so the raw pointers handed out stay valid when
    // the vectors grow; only unregister and resetRegistry destroy them.
    std::vector<std::unique_ptr<FileType>> types;
    std::vector<std::unique_ptr<FileTypeGroup>> groups;
    std::int32_t level = 0;          // batches registered so far
    std::int32_t openTypes = -1;     // counts when the open batch began; -1: none open
    std::int32_t openGroups = -1;
    bool initialised = false;
    RegistrationMark builtinMark;
    // Pointers to the built-in types by EBuiltinFileType index. All are null before init, and each
    // is set to null once unregister removes its type.
    std::array<FileType*, kBuiltinFileTypeCount> builtins{};
};

// Built on first use so that callers running during static initialisation
// find it ready.
Registry& registry() {
    static Registry r;
    return r;
}

// A batch is open exactly while openTypes holds the count recorded by beginRegistration;
// endRegistration sets it back to -1.
bool batchOpen(const Registry& r) { return r.openTypes >= 0; }

// Returns every field to its default, so isInitialised is false and the next init registers the
// built-ins again from level 0.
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
    // Set before beginRegistration, which refuses to open a batch while the registry is not
    // initialised; a second init returns at once.
    r.initialised = true;
    const RegistrationMark mark = beginRegistration();

    for (int i = 0; i < kBuiltinFileTypeCount; ++i) {
        const BuiltinTypeEntry& e = kBuiltinTypes[i];
        // addType also creates the type's own group, so the loop leaves 13 types and 13 groups;
        // the four named groups below make 17.
        FileType* type = addType(libraryText(e.singular), libraryText(e.plural), e.extensions[0], 0);
        if (e.extensions[1] != nullptr) addExtension(e.extensions[1], type);
        r.builtins[i] = type;
    }
    FileTypeGroup* audio = addGroup(libraryText("Audio File"), libraryText("Audio Files"));
    addTypeToGroup(r.builtins[kFileTypeWav], audio);
    addTypeToGroup(r.builtins[kFileTypeAiff], audio);
    addGroup(libraryText("Sample File"), libraryText("Sample Files"));
    addGroup(libraryText("Bitmap File"), libraryText("Bitmap Files"));
    FileTypeGroup* midi = addGroup(libraryText("Midi Sequence"), libraryText("Midi Sequences"));
    addTypeToGroup(r.builtins[kFileTypeMidi], midi);

    endRegistration(mark);
    // Kept so that shutdown can unregister exactly this batch.
    r.builtinMark = mark;
    return true;
}

void shutdown() {
    Registry& r = registry();
    if (!r.initialised) return;
    // unregister removes the built-in batch only while it is still the newest one; in any other
    // case it returns without change.
    unregister(r.builtinMark);
    // Whatever a caller left registered goes too, so that init starts afresh.
    resetRegistry(r);
}

bool isInitialised() { return registry().initialised; }

RegistrationMark beginRegistration() {
    Registry& r = registry();
    // An invalid mark, with every field -1, comes back before init or while another batch is open,
    // so batches never nest.
    if (!r.initialised || batchOpen(r)) return RegistrationMark();
    RegistrationMark mark;
    // The first batch gets level 0. Right after init, with 13 types and 17 groups, the next mark
    // is {1, 13, 17}.
    mark.level = r.level++;
    mark.types = static_cast<std::int32_t>(r.types.size());
    mark.groups = static_cast<std::int32_t>(r.groups.size());
    r.openTypes = mark.types;
    r.openGroups = mark.groups;
    return mark;
}

void endRegistration(const RegistrationMark& mark) {
    Registry& r = registry();
    // Only the mark of the open batch closes it. A stale or invalid mark leaves the batch open,
    // and beginRegistration keeps refusing new batches until the right mark arrives.
    if (!batchOpen(r) || mark.level < 0 || mark.level != r.level - 1 ||
        mark.types != r.openTypes || mark.groups != r.openGroups) {
        return;
    }
    r.openTypes = -1;
    r.openGroups = -1;
}

void unregister(const RegistrationMark& mark) {
    Registry& r = registry();
    // Only the newest batch can be removed, once it is closed and its mark is valid. For example,
    // after init and one caller batch at level 1, the built-in mark (level 0) is ignored until the
    // level-1 batch is unregistered.
    if (mark.level < 0 || batchOpen(r) || r.level < 1 || mark.level != r.level - 1 ||
        mark.types < 0 || mark.groups < 0) {
        return;
    }
    // A mark beyond the lists cannot be this batch's.
    if (static_cast<std::size_t>(mark.types) > r.types.size() ||
        static_cast<std::size_t>(mark.groups) > r.groups.size()) {
        return;
    }
    // This batch's groups go first, together with their member lists; the groups that remain all
    // belong to earlier batches.
    r.groups.erase(r.groups.begin() + mark.groups, r.groups.end());

    // Groups of earlier batches must not hold this batch's types; should one
    // have been added anyway, drop it rather than keep a dangling handle.
    const auto firstGone = r.types.begin() + mark.types;
    auto isGone = [&](const FileType* t) {
        return std::any_of(firstGone, r.types.end(),
                           [t](const std::unique_ptr<FileType>& p) { return p.get() == t; });
    };
    // Skipped when the batch added no types.
    if (firstGone != r.types.end()) {
        for (auto& group : r.groups) {
            auto& m = group->members;
            m.erase(std::remove_if(m.begin(), m.end(), isGone), m.end());
        }
    }
    r.types.erase(firstGone, r.types.end());

    // A built-in pointer is cleared once its type is gone, so builtinType and allFilesGroup hand
    // out no destroyed object.
    for (FileType*& builtin : r.builtins) {
        if (builtin != nullptr && std::none_of(r.types.begin(), r.types.end(),
                                               [builtin](const std::unique_ptr<FileType>& p) {
                                                   return p.get() == builtin;
                                               })) {
            builtin = nullptr;
        }
    }
    // Dropping the built-in mark once its batch is gone keeps shutdown from applying it to a later
    // batch at the same level.
    if (mark.level == r.builtinMark.level) r.builtinMark = RegistrationMark();
    --r.level;
}

RegistrationMark builtinMark() { return registry().builtinMark; }

FileTypeGroup* addGroup(const WString& singular, const WString& plural) {
    Registry& r = registry();
    // Outside an open batch nothing is added and null comes back; addType relies on this to refuse
    // a type as well.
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
    // The own group is made first and carries the same names; if it cannot be made, no type is
    // created.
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
    // Puts the type both in its own group and in the given one; a null group leaves it only in its
    // own.
    FileType* type = addType(singular, plural, extension, code);
    if (type != nullptr) addTypeToGroup(type, group);
    return type;
}

void addExtension(const WString& extension, FileType* type) {
    if (type == nullptr) return;
    // Duplicates are kept: an extension added twice, even to one type, makes findByExtension
    // report it as ambiguous.
    type->extensions.push_back(extension);
}

void addTypeToGroup(FileType* type, FileTypeGroup* group) {
    if (type == nullptr || group == nullptr) return;
    group->members.push_back(type);
}

FileType* findByExtension(const WString& extension) {
    const Registry& r = registry();
    // Starts from the All Files type, which is null before init or after its batch is removed.
    FileType* result = r.builtins[kFileTypeAllFiles];
    bool matched = false;
    for (const auto& type : r.types) {
        for (const WString& ext : type->extensions) {
            if (!HV::PAL::equalsFolded(ext, extension)) continue;
            // A second match anywhere ends the scan with null, as with "*" on the Unknown,
            // Directory and Volume types.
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
    // Null when the All Files type is gone; groupOrAll then returns null for a null group as well.
    return all != nullptr ? all->ownGroup : nullptr;
}

FileTypeGroup* groupOrAll(FileTypeGroup* group) { return group != nullptr ? group : allFilesGroup(); }

std::size_t typeCount() { return registry().types.size(); }

std::size_t groupCount() { return registry().groups.size(); }

}  // namespace FileTypeRegistry

}  // namespace HV::KRN
