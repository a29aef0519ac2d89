// The XML writer behind the node interfaces: UTF-8 through Xerces'
// XMLFormatter, one start tag per node with its attributes, no character
// data, no indentation, a line feed after every end tag, nothing
// self-closing.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "collection-file/SaxNode.h"
#include "krn/FileName.h"
#include "platform/SafeReplace.h"

static_assert(sizeof(XMLCh) == sizeof(HV::KRN::WChar), "Xerces text must be UTF-16 units");

// Writes the document (an XML declaration and root with its subtree) into
// file, replacing an existing file only once the new one is complete. file
// must name a file (kFileKindFile) of a registered type. True only when every byte
// was written and the new file took the target's place; false (the previous
// file untouched) when the file cannot be written, Xerces is not started or
// an element or attribute name is not an XML name (see isXmlName). A file
// name that is a symbolic link is written through only when the link leads
// to a document with the same root element (an earlier one of the same
// kind); a link to anything else is refused, the file it leads to
// untouched. An exception thrown by a node passes on to the caller, the
// previous file again untouched.
bool writeSaxDocument(const HV::KRN::FileName& file, SaxNodeWrite& root);

namespace SaxSerializationHelper {

// Whether the file holds an XML document (UTF-8) whose root element is root,
// as far as its first 4 KiB tell: the declaration, comments, processing
// instructions and a document type before the root are passed over. False
// for a file that cannot be opened as a regular file.
bool documentRootIs(const HV::KRN::FileName& file, HV::KRN::WStringView root);

// Whether name may stand as an element or attribute name: a Name of XML 1.0
// (fifth edition) without a colon. Names are written as they are, so any
// other name would make the document malformed. A colon is refused because
// the documents declare no namespace: a prefix would be unbound for every
// namespace-aware reader.
bool isXmlName(HV::KRN::WStringView name);

// Attributes of one element, in the order set. A name set twice is kept
// twice (both are written); lookups find the first.
class SaxNodeAttrsImplVector : public xercesc::AttributeList, public SaxNodeAttributes {
public:
    SaxNodeAttrsImplVector() = default;
    ~SaxNodeAttrsImplVector() override;

    // Appends the pair; the stored value is cleaned so that it holds only
    // characters XML 1.0 allows ('?' in place of the others). Names are kept
    // as they are (the writer refuses one that is not an XML name).
    void setAttribute(const HV::KRN::WString& name, const HV::KRN::WString& text) override;
    void setAttribute(const HV::KRN::WString& name, const HV::XML::TextValue& value) override;
    bool getAttribute(const HV::KRN::WString& name, HV::KRN::WString& out) const override;
    bool getAttribute(const HV::KRN::WString& name, HV::XML::TextValue& out) const override;

    XMLSize_t getLength() const override;
    const XMLCh* getName(const XMLSize_t index) const override;
    const XMLCh* getType(const XMLSize_t index) const override;
    const XMLCh* getValue(const XMLSize_t index) const override;
    const XMLCh* getType(const XMLCh* const name) const override;
    const XMLCh* getValue(const XMLCh* const name) const override;
    const XMLCh* getValue(const char* const name) const override;

    // Replaces every unit XML 1.0 does not allow by '?', in place: a valid
    // surrogate pair stays; a high surrogate followed by any other unit makes
    // both '?'; a trailing high surrogate, a lone low surrogate, controls
    // other than tab, LF and CR, U+FFFE and U+FFFF each become '?'.
    static void cleanValue(HV::KRN::WString& value);

    // The pairs in the order set, names at their full length.
    const std::vector<std::pair<HV::KRN::WString, HV::KRN::WString>>& pairs() const { return pairs_; }

private:
    const std::pair<HV::KRN::WString, HV::KRN::WString>* find(HV::KRN::WStringView name) const;

    std::vector<std::pair<HV::KRN::WString, HV::KRN::WString>> pairs_;
};

// Writes start and end tags into a new file that replaces the target when
// finish() succeeds; destroyed unfinished, it leaves the target as it was.
class SaxXmlStreamWriter : public xercesc::HandlerBase, private xercesc::XMLFormatTarget {
public:
    // Opens the new file and writes the XML declaration; refuses (good()
    // false) a link to anything but a document whose root element is root.
    SaxXmlStreamWriter(const HV::KRN::FileName& file, const HV::KRN::WString& root);
    ~SaxXmlStreamWriter() override;
    SaxXmlStreamWriter(const SaxXmlStreamWriter&) = delete;
    SaxXmlStreamWriter& operator=(const SaxXmlStreamWriter&) = delete;

    // The ordinary heap, not Xerces' (whose operators the private format
    // target base would bring in, usable only once Xerces is started).
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }

    // DocumentHandler: the two calls that write; the others (and the DTD and
    // error handler calls) keep HandlerBase's nothing, fatalError its throw.
    // A name that is not an XML name writes nothing and fails the document.
    void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* const name) override;

    // Writes out what is buffered and puts the file in the target's place.
    // True only when the file was opened, took every byte and was committed.
    bool finish();
    // Nothing failed so far.
    bool good() const { return good_; }

protected:
    // True for an XML name; otherwise the document fails (nothing more is
    // written, finish() gives false) and the name is traced.
    bool acceptName(HV::KRN::WStringView name);
    // The tags themselves, for names already accepted.
    void writeStartTag(const XMLCh* name, xercesc::AttributeList& attributes);
    void writeEndTag(const XMLCh* name);

private:
    void writeChars(const XMLByte* const bytes, const XMLSize_t count,
                    xercesc::XMLFormatter* const formatter) override;
    void flush() override {}

    void format(const XMLCh* text, std::size_t count, xercesc::XMLFormatter::EscapeFlags flags);
    bool drain();

    HV::PAL::FileReplacement file_;
    std::unique_ptr<xercesc::XMLFormatter> formatter_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool good_ = false;
    HV::KRN::WString scratch_;
};

class SaxWriterImpl : public SaxXmlStreamWriter, public SaxWriter {
public:
    SaxWriterImpl(const HV::KRN::FileName& file, const HV::KRN::WString& root) : SaxXmlStreamWriter(file, root) {}
    void write(SaxNodeWrite& node) override;
};

// Skips an element its parent does not know, with its whole subtree.
class SaxDummyReadNode : public SaxNodeRead {
public:
    explicit SaxDummyReadNode(HV::KRN::WString name) : name_(std::move(name)) {}
    const HV::KRN::WString& elementName() const override { return name_; }
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    HV::KRN::WString name_;
};

}  // namespace SaxSerializationHelper
