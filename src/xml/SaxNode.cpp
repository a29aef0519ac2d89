/*
 * Default behaviour for the read and write node interfaces, and helpers that fetch a required
 * attribute or throw std::runtime_error with the caller's text.
 */
#include "xml/SaxNode.h"

#include <stdexcept>

SaxNodeRead* SaxNodeRead::createChild(const HV::KRN::WString& /*name*/) { return nullptr; }

// The node must have been made with new, and must not be used after this call.
void SaxNodeRead::endElement() { delete this; }

// Goes through endElement, so an override of endElement also runs when a document is abandoned.
void SaxNodeRead::release() { endElement(); }

void SaxNodeWrite::writeChildren(SaxWriter& /*writer*/) {}

const HV::KRN::WString& requiredAttribute(const SaxNodeAttributes& attributes, const HV::KRN::WString& name,
                                          const char* missingText, HV::KRN::WString& out) {
    if (!attributes.getAttribute(name, out)) throw std::runtime_error(missingText);
    return out;
}

HV::KRN::WString requiredAttribute(const SaxNodeAttributes& attributes, const HV::KRN::WString& name,
                                   const char* missingText) {
    HV::KRN::WString text;
    requiredAttribute(attributes, name, missingText, text);
    return text;
}
