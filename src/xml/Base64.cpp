#include "xml/Base64.h"

#include <xercesc/internal/MemoryManagerImpl.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <cstring>
#include <new>
#include <string>

namespace HV::XML {

namespace {

// Xerces' own plain allocator, usable before XMLPlatformUtils::Initialize and
// after Terminate, so binary values can be coded without the XML start-up.
xercesc::MemoryManager& base64Memory() {
    static xercesc::MemoryManagerImpl manager;
    return manager;
}

// Gives a Xerces buffer back to the manager that made it.
class XercesBuffer {
public:
    explicit XercesBuffer(XMLByte* data) : data_(data) {}
    ~XercesBuffer() {
        if (data_ != nullptr) base64Memory().deallocate(data_);
    }
    XercesBuffer(const XercesBuffer&) = delete;
    XercesBuffer& operator=(const XercesBuffer&) = delete;
    const XMLByte* get() const { return data_; }

private:
    XMLByte* data_;
};

}  // namespace

HV::KRN::WString encodeBase64(const void* bytes, std::size_t length) {
    HV::KRN::WString text;
    // Xerces gives no buffer at all for an empty input.
    if (length == 0 || bytes == nullptr) return text;

    XMLSize_t outLength = 0;
    XMLByte* raw = nullptr;
    try {
        raw = xercesc::Base64::encode(static_cast<const XMLByte*>(bytes), length, &outLength,
                                      &base64Memory());
    } catch (const xercesc::OutOfMemoryException&) {
        throw std::bad_alloc();
    }
    XercesBuffer encoded(raw);
    if (encoded.get() == nullptr) return text;

    text.reserve(outLength);
    for (XMLSize_t i = 0; i < outLength; ++i) {
        const XMLByte b = encoded.get()[i];
        if (b != '\n') text.push_back(static_cast<HV::KRN::WChar>(b));
    }
    return text;
}

bool decodeBase64(const HV::KRN::WString& text, void* buffer, std::size_t capacity) {
    std::string narrow;
    narrow.reserve(text.size());
    for (HV::KRN::WChar unit : text) {
        // NUL would end the text early for Xerces; a unit above 0x7F is no
        // Base64 character whatever its low byte says.
        if (unit == 0 || unit > 0x7F) return false;
        narrow.push_back(static_cast<char>(unit));
    }

    XMLSize_t decodedLength = 0;
    XMLByte* raw = nullptr;
    try {
        raw = xercesc::Base64::decode(reinterpret_cast<const XMLByte*>(narrow.c_str()),
                                      &decodedLength, &base64Memory(),
                                      xercesc::Base64::Conf_RFC2045);
    } catch (const xercesc::OutOfMemoryException&) {
        return false;
    }
    XercesBuffer decoded(raw);
    // NULL: empty or invalid text (the length is left unset then).
    if (decoded.get() == nullptr || decodedLength > capacity) return false;
    if (decodedLength > 0) std::memcpy(buffer, decoded.get(), decodedLength);
    return true;
}

}  // namespace HV::XML
