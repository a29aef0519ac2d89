/*
 * Checks that consoleText turns program paths into console bytes: '\' separators become '/', C0
 * controls and DEL become \xNN escapes, and everything else, C1 controls included, is written as
 * UTF-8 or as the native byte it came from.
 */
#include "importer/ConsoleStreams.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace HV::Importer {
namespace {

TEST(ConsoleText, ControlsAreShownEscaped) {
    struct Row {
        const char* what;
        std::u16string text;
        std::string shown;
    };
    // In the sixth row, U+F05C (the character the program keeps for a '\' inside a name) prints as
    // a plain '\', so the output only looks like an escape.
    const Row rows[] = {
        {"plain path in native form", u"\\home\\dj\\a b.mp3", "/home/dj/a b.mp3"},
        {"escape sequence", u"a\x1b[31mred", "a\\x1b[31mred"},
        {"line feed, carriage return, tab", u"1\n2\r3\t4", "1\\x0a2\\x0d3\\x094"},
        {"NUL and the ends of the C0 range", std::u16string(u"\0\x01\x1f ", 4), "\\x00\\x01\\x1f "},
        {"DEL", u"x\x7fy", "x\\x7fy"},
        {"a '\\' in a name is shown as itself", u"\\a\xF05C" u"x1b", "/a\\x1b"},
        {"letters beyond ASCII stay UTF-8", u"caf\u00e9 \U0001F3B5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
        {"C1 controls stay as they are", u"\u0085\u009b", "\xc2\x85\xc2\x9b"},
        {"a byte that is not UTF-8 stays that byte", PAL::fromNative("a\xe9"), "a\xe9"},
        {"empty", u"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(consoleText(row.text), row.shown);
    }
}

}  // namespace
}  // namespace HV::Importer
