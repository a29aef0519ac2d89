// Base64 (RFC 2045 alphabet, '=' fill) for binary attribute values of the
// collection file, done by Xerces. Neither function needs Xerces to be
// started: they use a memory manager of their own.
#pragma once

#include <cstddef>

#include "krn/WString.h"

namespace HV::XML {

// One line of text (the encoder's line feeds are removed); empty for an empty
// input. Throws std::bad_alloc when Xerces cannot allocate.
HV::KRN::WString encodeBase64(const void* bytes, std::size_t length);

// Decodes text and copies the bytes into buffer only when the text is valid
// Base64 and its decoded length is at most capacity; returns whether it
// copied (the buffer is untouched otherwise). Callers decode values of a known
// size, so the decoded length is not returned. A unit that is NUL or above
// 0x7F makes the text invalid (taking its low byte could make a non-ASCII text
// look like Base64).
bool decodeBase64(const HV::KRN::WString& text, void* buffer, std::size_t capacity);

}  // namespace HV::XML
