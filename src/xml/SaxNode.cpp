#include "xml/SaxNode.h"

SaxNodeRead* SaxNodeRead::createChild(const HV::KRN::WString& /*name*/) { return nullptr; }

void SaxNodeRead::endElement() { delete this; }

void SaxNodeRead::release() { endElement(); }

void SaxNodeWrite::writeChildren(SaxWriter& /*writer*/) {}
