// Text at the edge between the program and TagLib: every text read from a
// tag is cleaned the same way, and UTF-16 crosses whole in both directions.
#include "tags/TagText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace HV::DB {
namespace {

TEST(TagText, CleaningAndCrossingToTagLib) {
    struct CleanRow {
        std::u16string text, clean;
    } cleans[] = {
        {u"a\tb", u"a b"},        {u"   ", u""},           {u"\t\n", u""},
        {u"u\u0308ber", u"\u00fcber"}, {u"x\u0308", u"x"}, {u"A\u0308O\u0308U\u0308a\u0308o\u0308", u"\u00c4\u00d6\u00dc\u00e4\u00f6"},
        {u"u\u0308\u0308", u"\u00fc"}, {u"\u0308u", u"u"},  {u" kept ", u" kept "},
    };
    for (const CleanRow& row : cleans) EXPECT_EQ(cleanTagText(row.text), row.clean) << HV::PAL::utf16ToUtf8(row.text);

    // A surrogate pair and an embedded NUL survive the round trip.
    const std::u16string text(u"a\U0001F3B5\0b", 5);
    EXPECT_EQ(fromTagLibString(toTagLibString(text)), text);
}

}  // namespace
}  // namespace HV::DB
