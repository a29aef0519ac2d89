// The node interfaces of the collection file. A document is a tree of nodes:
// each knows its element name, fills its own attributes and hands its
// children to a writer, which emits start tag, children and end tag, depth
// first. The read side is the mirror image for a SAX-style driver.
#pragma once

#include "krn/WString.h"
#include "xml/XmlConversions.h"

class SaxNodeAttributes;
class SaxWriter;

class SaxNodeBase {
public:
    virtual ~SaxNodeBase() = default;
    virtual const HV::KRN::WString& elementName() const = 0;
};

class SaxNodeRead : public SaxNodeBase {
public:
    virtual void readAttributes(SaxNodeAttributes& attributes) = 0;
    // A new read node for a child element, owned by the caller until its
    // endElement() or release(); none when the element is not known here.
    virtual SaxNodeRead* createChild(const HV::KRN::WString& name);
    // The element's closing work; the node deletes itself afterwards.
    virtual void endElement();
    // Drops the node (an abandoned document).
    virtual void release();
};

class SaxNodeWrite : public SaxNodeBase {
public:
    virtual void writeAttributes(SaxNodeAttributes& attributes) = 0;
    // Hands each child to writer.write(), in document order.
    virtual void writeChildren(SaxWriter& writer);
};

// Both sides in one object.
class SaxNode : public SaxNodeRead, public SaxNodeWrite {};

class SaxNodeAttributes {
public:
    virtual ~SaxNodeAttributes() = default;
    virtual void setAttribute(const HV::KRN::WString& name, const HV::KRN::WString& text) = 0;
    virtual void setAttribute(const HV::KRN::WString& name, const HV::XML::TextValue& value) = 0;
    // The first attribute of exactly that name; out is left alone when none.
    virtual bool getAttribute(const HV::KRN::WString& name, HV::KRN::WString& out) const = 0;
    virtual bool getAttribute(const HV::KRN::WString& name, HV::XML::TextValue& out) const = 0;
};

// A read node reports a malformed element by throwing std::runtime_error with
// a fixed narrow text. These read an attribute the element must have, and
// throw std::runtime_error(missingText) when it lacks it: into out (given
// back, for a caller that reuses one buffer), or as a text of its own.
const HV::KRN::WString& requiredAttribute(const SaxNodeAttributes& attributes, const HV::KRN::WString& name,
                                          const char* missingText, HV::KRN::WString& out);
HV::KRN::WString requiredAttribute(const SaxNodeAttributes& attributes, const HV::KRN::WString& name,
                                   const char* missingText);

class SaxWriter {
public:
    virtual ~SaxWriter() = default;
    // Writes node with its whole subtree.
    virtual void write(SaxNodeWrite& node) = 0;
};
