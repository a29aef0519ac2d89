/*
 * Checks that PropertyValue stores an integer under tag 1 with empty text, and text under tag 5 as
 * its own copy. Changing the source string, or assigning a new value to a copy, must leave an
 * existing value unchanged.
 */
#include "vui/PropertyValue.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using HV::VUI::PropertyValue;
using HV::KRN::WString;

TEST(PropertyValueTest, IntegerValuesCarryTagOne) {
    // INT_MIN and INT_MAX show the integer comes back without truncation.
    for (int value : {0, 7, -1, INT_MIN, INT_MAX}) {
        const PropertyValue property(value);
        EXPECT_EQ(property.getTag(), PropertyValue::kTagInteger) << value;
        EXPECT_EQ(property.getTag(), 1u);
        EXPECT_EQ(property.getInteger(), value);
        EXPECT_TRUE(property.getText().empty());
    }
}

TEST(PropertyValueTest, TextValuesCarryTagFiveAndTheirOwnCopy) {
    WString text = u"3:25 \u4E00";
    const PropertyValue property(text);
    // Changing the source after construction fails the check below unless the value owns its text.
    text[0] = u'X';
    text.clear();
    EXPECT_EQ(property.getTag(), PropertyValue::kTagText);
    EXPECT_EQ(property.getTag(), 5u);
    EXPECT_EQ(property.getText(), u"3:25 \u4E00");

    const PropertyValue empty(WString{});
    EXPECT_EQ(empty.getTag(), 5u);
    EXPECT_TRUE(empty.getText().empty());

    // A copy is independent of its source too.
    PropertyValue copy = property;
    EXPECT_EQ(copy.getText(), property.getText());
    copy = PropertyValue(u"other");
    EXPECT_EQ(property.getText(), u"3:25 \u4E00");
}

}  // namespace
