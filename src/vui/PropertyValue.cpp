/*
 * Builds a PropertyValue from an integer or a wide text, setting the matching tag.
 */
#include "vui/PropertyValue.h"

namespace HV::VUI {

PropertyValue::PropertyValue(int value) : tag_(kTagInteger), integer_(value) {}

// integer_ keeps its default of 0 here.
PropertyValue::PropertyValue(const KRN::WString& text) : tag_(kTagText), text_(text) {}

}  // namespace HV::VUI
