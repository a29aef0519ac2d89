/*
 * Each constructor sets the tag to match the member it fills.
 */
#include "krn/PropertyValue.h"

namespace HV::KRN {

PropertyValue::PropertyValue(int value) : tag_(kTagInteger), integer_(value) {}

PropertyValue::PropertyValue(const WString& text) : tag_(kTagText), text_(text) {}

}  // namespace HV::KRN
