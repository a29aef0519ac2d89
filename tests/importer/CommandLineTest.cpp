/*
 * Checks how ImporterApp reads its arguments and how commandLinePath turns a native argument into
 * a path. Each table case builds an argv, parses it in a fresh app whose console output goes to
 * string streams, and compares the mode, path, flags, result and error text left behind. Options
 * begin with '-' or '\'. Path options need a ':' and are checked against the file system. Because
 * relative paths resolve against the working folder, the table runs with a scratch folder as the
 * working folder.
 */
#include "importer/ImporterApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/Scratch.h"
#include "platform/Text.h"

namespace HV::Importer {
namespace {

// Runs the test body in another working folder and goes back afterwards.
class WorkingFolder {
public:
    // getcwd with a null buffer allocates the name, so it is released with free; if getcwd fails,
    // "/" is kept so the destructor still has somewhere to return to.
    explicit WorkingFolder(const std::string& folder) {
        char* old = ::getcwd(nullptr, 0);
        old_ = old ? old : "/";
        ::free(old);
        // A failed chdir is only a non-fatal expectation, so the cases would then run in the old
        // folder and the relative cases would fail.
        EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
    }
    ~WorkingFolder() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

// The app's fields as they stood after parsing, so a case can compare everything at once after the
// app is gone.
struct Parsed {
    bool result = false;
    std::int32_t mode = -1;
    // Converted with PAL::toNative so expectations can be written as plain byte strings.
    std::string path;   // native
    bool overwriteCues = false;
    bool noSubfolders = false;
    std::string err;
    std::string out;
};

// Both streams are captured so a case can check the exact error text and that nothing reached
// standard output.
Parsed parse(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    ImporterApp app(ConsoleStreams{&out, &err});
    std::vector<const char*> argv;
    // The pointers borrow from arguments, which outlives the call; argc is the vector size and no
    // trailing null pointer is added.
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    Parsed p;
    // On a refusal the fields keep whatever earlier arguments set, which several cases rely on.
    p.result = app.parseCommandLine(static_cast<int>(argv.size()), argv.data());
    p.mode = app.mode;
    p.path = PAL::toNative(app.path.path());
    p.overwriteCues = app.overwriteCues;
    p.noSubfolders = app.noSubfolders;
    p.err = err.str();
    p.out = out.str();
    return p;
}

TEST(CommandLineTest, OptionsModesPathsAndErrors) {
    scratch::Folder root;
    const std::string r = root.root();
    // The tree is lib, lib/sub, a folder whose name is not UTF-8, an empty crate file, and a link
    // named linked that points at lib.
    ASSERT_EQ(::mkdir(root.native("lib").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.native("lib/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.native("caf\xe9").c_str(), 0755), 0);   // not UTF-8
    scratch::writeBytes(root.native("a.crate"), "");
    ASSERT_EQ(::symlink(root.native("lib").c_str(), root.native("linked").c_str()), 0);

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool result;
        std::int32_t mode;
        std::string path;
        bool overwrite;
        bool noSub;
        std::string err;
    };
    // A folder option reports its path with a trailing separator: "-f:<r>/lib" yields "<r>/lib/".
    // A crate path keeps none, as in r + "/a.crate".
    const std::string lib = r + "/lib/";
    // A refusal prints the argument in brackets, then the full usage text.
    const auto unknown = [](const std::string& argument) {
        return "error: unknown option [" + argument + "]\n" + kUsageText;
    };
    // Parsing stops at the first unknown argument. With "-" followed by "\", only "-" appears in
    // the error, and with "-x" before "-d:", the missing folder is never reported.
    const Case cases[] = {
        {"no arguments: the database run on the default folder", {"mirafold"}, true, kModeDatabase, "", false, false, ""},
        {"a path option without ':' fails silently", {"mirafold", "-d"}, false, kModeDatabase, "", false, false, ""},
        {"... and puts the previous mode back", {"mirafold", "-f:" + r + "/lib", "-px"}, false, kModeFolder, lib,
         false, false, ""},
        {"a missing folder", {"mirafold", "-d:" + r + "/missing"}, false, kModeDatabase, "", false, false,
         "error: directory [" + r + "/missing/] does not exist\n"},
        {"a missing crate", {"mirafold", "-p:" + r + "/b.crate"}, false, kModeCrate, "", false, false,
         "error: file [" + r + "/b.crate] does not exist\n"},
        {"controls in a missing path are shown escaped", {"mirafold", "-d:" + r + "/a\nb\x1b"}, false, kModeDatabase,
         "", false, false, "error: directory [" + r + "/a\\x0ab\\x1b/] does not exist\n"},
        {"a file is not a folder", {"mirafold", "-f:" + r + "/a.crate"}, false, kModeFolder, "", false, false,
         "error: directory [" + r + "/a.crate/] does not exist\n"},
        {"an empty folder is refused, never the root", {"mirafold", "-f:"}, false, kModeFolder, "", false, false,
         "error: directory [] does not exist\n"},
        {"an empty crate path is refused", {"mirafold", "-p:"}, false, kModeCrate, "", false, false,
         "error: file [] does not exist\n"},
        {"the last path option wins", {"mirafold", "-p:" + r + "/a.crate", "-d:" + r + "/lib"}, true, kModeDatabase,
         lib, false, false, ""},
        {"crate run", {"mirafold", "-p:" + r + "/a.crate"}, true, kModeCrate, r + "/a.crate", false, false, ""},
        {"upper-case letters are refused", {"mirafold", "-D:" + r + "/missing", "-F", "-R"}, false, kModeDatabase, "",
         false, false, unknown("-D:" + r + "/missing")},
        {"a long option is refused", {"mirafold", "--help"}, false, kModeDatabase, "", false, false, unknown("--help")},
        {"unknown letters are refused", {"mirafold", "-x"}, false, kModeDatabase, "", false, false, unknown("-x")},
        {"a flag with more letters is refused", {"mirafold", "-rx"}, false, kModeDatabase, "", false, false,
         unknown("-rx")},
        {"flags are not combined", {"mirafold", "\\ir"}, false, kModeDatabase, "", false, false, unknown("\\ir")},
        {"a dash or backslash alone is refused", {"mirafold", "-", "\\"}, false, kModeDatabase, "", false, false,
         unknown("-")},
        {"controls in an unknown option are shown escaped", {"mirafold", "-\x1b[2J\x7f"}, false, kModeDatabase, "",
         false, false, unknown("-\\x1b[2J\\x7f")},
        {"an empty argument is refused", {"mirafold", ""}, false, kModeDatabase, "", false, false, unknown("")},
        {"refused after known options, which stay read", {"mirafold", "-r", "-f:" + r + "/lib", "-R"}, false,
         kModeFolder, lib, true, false, unknown("-R")},
        {"refused before a path is looked at", {"mirafold", "-x", "-d:" + r + "/missing"}, false, kModeDatabase, "",
         false, false, unknown("-x")},
        {"a backslash starts an option too", {"mirafold", "\\f:" + r + "/lib"}, true, kModeFolder, lib, false, false,
         ""},
        {"flags", {"mirafold", "-i", "-r"}, true, kModeDatabase, "", true, true, ""},
        {"flags with a backslash", {"mirafold", "\\i", "\\r"}, true, kModeDatabase, "", true, true, ""},
        {"the program's own name is never an option", {"-r"}, true, kModeDatabase, "", false, false, ""},
        {"... nor an unknown one", {"--help", "-i"}, true, kModeDatabase, "", false, true, ""},
        {"words without a dash are refused", {"mirafold", "d:" + r + "/missing", "x"}, false, kModeDatabase, "", false,
         false, unknown("d:" + r + "/missing")},
        {"relative to the working folder; '.' and doubled separators drop",
         {"mirafold", "-f:./lib//sub/"}, true, kModeFolder, r + "/lib/sub/", false, false, ""},
        {"links are kept, not resolved", {"mirafold", "-d:linked"}, true, kModeDatabase, r + "/linked/", false, false,
         ""},
        {"'..' is left to the file system", {"mirafold", "-d:lib/sub/.."}, true, kModeDatabase, r + "/lib/sub/../",
         false, false, ""},
        {"bytes that are not UTF-8 name their folder", {"mirafold", "-f:caf\xe9"}, true, kModeFolder,
         r + "/caf\xe9/", false, false, ""},
    };
    // Declared after root, so it is destroyed first and the working folder is restored before the
    // scratch folder is removed.
    WorkingFolder cwd(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.argv);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.overwriteCues, c.overwrite);
        EXPECT_EQ(p.noSubfolders, c.noSub);
        EXPECT_EQ(p.err, c.err);
        // Every message, including the usage text, goes to the error stream only.
        EXPECT_EQ(p.out, "");
    }
}

// The result uses backslash separators. Null and empty input give an empty path, and a leading
// double slash collapses to a single separator.
TEST(CommandLineTest, CommandLinePathForms) {
    scratch::Folder root;
    WorkingFolder cwd(root.root());
    const std::u16string r = root.path();
    EXPECT_EQ(commandLinePath(""), u"");
    EXPECT_EQ(commandLinePath(nullptr), u"");
    EXPECT_EQ(commandLinePath("/"), u"\\");
    EXPECT_EQ(commandLinePath("//a///b"), u"\\a\\b");   // never a network name
    // "." gives the working folder itself with no trailing separator, while "./" keeps one.
    EXPECT_EQ(commandLinePath("."), r);
    EXPECT_EQ(commandLinePath("./"), r + u"\\");
    // Because a backslash is the separator, a backslash inside a native name becomes
    // PAL::kBackslashInName, so "a\b" stays one name rather than two.
    EXPECT_EQ(commandLinePath("a\\b"), r + u"\\a" + char16_t(PAL::kBackslashInName) + u"b");
}

}  // namespace
}  // namespace HV::Importer
