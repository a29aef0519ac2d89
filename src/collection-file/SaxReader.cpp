#include "collection-file/SaxReader.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "collection-file/SaxSerializationHelper.h"
#include "krn/Assert.h"
#include "krn/Storage.h"
#include "platform/Text.h"
#include "xml/XmlInit.h"

namespace SaxSerializationHelper {

namespace {

using HV::KRN::WString;

constexpr char kTraceChannel[] = "+CollectionFile.Reader";

std::string narrowMessage(const XMLCh* text) {
    if (text == nullptr) return std::string();
    return HV::PAL::utf16ToUtf8(WString(text));
}

// name is NUL-terminated; wanted holds no NUL, so the walk stops at a
// shorter name's end without reading past it.
bool sameName(const XMLCh* name, const WString& wanted) {
    const std::size_t length = wanted.size();
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] != wanted[i]) return false;
    return name[length] == 0;
}

// The attributes of one parsed element as the nodes ask for them. Read
// only: a node never sets an attribute while reading.
class ParsedAttributes : public SaxNodeAttributes {
public:
    explicit ParsedAttributes(const xercesc::Attributes& attributes) : attributes_(attributes) {}

    void setAttribute(const WString& /*name*/, const WString& /*text*/) override {
        throw std::logic_error("attributes of a read element are read only");
    }
    void setAttribute(const WString& /*name*/, const HV::XML::TextValue& /*value*/) override {
        throw std::logic_error("attributes of a read element are read only");
    }
    bool getAttribute(const WString& name, WString& out) const override {
        const XMLSize_t count = attributes_.getLength();
        for (XMLSize_t i = 0; i < count; ++i) {
            if (!sameName(attributes_.getQName(i), name)) continue;
            out.assign(attributes_.getValue(i));
            return true;
        }
        return false;
    }
    bool getAttribute(const WString& name, HV::XML::TextValue& out) const override {
        return getAttribute(name, out.text());
    }

private:
    const xercesc::Attributes& attributes_;
};

// Walks the parser's events into the nodes.
class NodeHandler : public xercesc::DefaultHandler {
public:
    explicit NodeHandler(SaxNodeRead& root) : root_(root) {}
    ~NodeHandler() override { abandon(); }

    void startElement(const XMLCh* const /*uri*/, const XMLCh* const /*localName*/, const XMLCh* const qName,
                      const xercesc::Attributes& attributes) override {
        try {
            openElement(qName, attributes);
        } catch (...) {
            notePosition();
            throw;
        }
    }

    void endElement(const XMLCh* const /*uri*/, const XMLCh* const /*localName*/,
                    const XMLCh* const /*qName*/) override {
        SaxNodeRead* node = open_.back();
        open_.pop_back();
        if (node == &root_) return;
        try {
            node->endElement();
        } catch (...) {
            notePosition();
            throw;
        }
    }

    void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }
    // Where the parser was when a node gave up (the parser's own state is
    // gone once the exception has left it).
    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return column_; }

    // A document type is refused as it starts, before its internal subset
    // is read: no entity of its own is ever defined, let alone expanded, and
    // nothing it names is loaded.
    void startDTD(const XMLCh* const /*name*/, const XMLCh* const /*publicId*/,
                  const XMLCh* const /*systemId*/) override {
        notePosition();
        throw std::runtime_error("a document type declaration is not allowed");
    }

    void error(const xercesc::SAXParseException& exception) override { throw exception; }
    void fatalError(const xercesc::SAXParseException& exception) override { throw exception; }

    // Nothing from outside the document is ever read.
    xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const /*systemId*/) override {
        notePosition();
        throw std::runtime_error("the document refers to an outside entity");
    }

    // Releases every node still open, innermost first; the root stays the
    // caller's.
    void abandon() {
        while (!open_.empty()) {
            SaxNodeRead* node = open_.back();
            open_.pop_back();
            if (node != &root_) node->release();
        }
    }

private:
    void notePosition() {
        if (locator_ == nullptr) return;
        line_ = locator_->getLineNumber();
        column_ = locator_->getColumnNumber();
    }

    void openElement(const XMLCh* qName, const xercesc::Attributes& attributes) {
        ParsedAttributes list(attributes);
        if (open_.empty()) {
            if (!sameName(qName, root_.elementName()))
                throw std::runtime_error("the document is not a " + HV::PAL::utf16ToUtf8(root_.elementName()) +
                                         " document");
            open_.push_back(&root_);
            root_.readAttributes(list);
            return;
        }
        name_.assign(qName);
        SaxNodeRead* child = open_.back()->createChild(name_);
        if (child == nullptr) child = new SaxDummyReadNode(name_);
        // Open before its attributes are read, so that a throw releases it.
        open_.push_back(child);
        child->readAttributes(list);
    }

private:
    SaxNodeRead& root_;
    const xercesc::Locator* locator_ = nullptr;
    std::uint64_t line_ = 0;
    std::uint64_t column_ = 0;
    std::vector<SaxNodeRead*> open_;
    WString name_;
};

// The bytes of a file through the program's own file storage, so the parser
// opens nothing itself.
class StorageInputStream : public xercesc::BinInputStream {
public:
    explicit StorageInputStream(HV::KRN::FileStorage& storage) : storage_(storage) {}
    XMLFilePos curPos() const override { return position_; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        if (done_) return 0;
        const std::uint32_t wanted = maxToRead > (1u << 30) ? (1u << 30) : static_cast<std::uint32_t>(maxToRead);
        const std::uint32_t got = storage_.read(toFill, wanted);
        position_ += got;
        if (got < wanted) {
            done_ = true;
            // A short read is the end of the file unless bytes remain.
            if (storage_.remaining() != 0) throw std::runtime_error("the file could not be read");
        }
        return got;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    HV::KRN::FileStorage& storage_;
    XMLFilePos position_ = 0;
    bool done_ = false;
};

class StorageInputSource : public xercesc::InputSource {
public:
    explicit StorageInputSource(HV::KRN::FileStorage& storage) : storage_(storage) {}
    xercesc::BinInputStream* makeStream() const override { return new StorageInputStream(storage_); }

private:
    HV::KRN::FileStorage& storage_;
};

SaxReadResult parse(const xercesc::InputSource& source, SaxNodeRead& root) {
    SaxReadResult result;
    if (!HV::XML::isXercesStarted()) {
        result.error = "the XML support is not started";
        return result;
    }
    try {
        std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
        parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
        parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
        parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
        parser->setFeature(xercesc::XMLUni::fgXercesSchema, false);
        parser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        parser->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        xercesc::SecurityManager security;
        security.setEntityExpansionLimit(0);
        parser->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
        NodeHandler handler(root);
        parser->setContentHandler(&handler);
        parser->setErrorHandler(&handler);
        parser->setEntityResolver(&handler);
        parser->setLexicalHandler(&handler);
        try {
            parser->parse(source);
            result.ok = true;
        } catch (const xercesc::SAXParseException& e) {
            result.error = narrowMessage(e.getMessage());
            result.line = e.getLineNumber();
            result.column = e.getColumnNumber();
        } catch (const xercesc::XMLException& e) {
            result.error = narrowMessage(e.getMessage());
            result.line = handler.line();
            result.column = handler.column();
        } catch (const std::bad_alloc&) {
            result.error = "out of memory";
        } catch (const std::exception& e) {
            // A node's error text (std::runtime_error), or the file's read.
            result.error = e.what();
            result.line = handler.line();
            result.column = handler.column();
        }
        handler.abandon();
    } catch (const xercesc::OutOfMemoryException&) {
        result = SaxReadResult();
        result.error = "out of memory";
    } catch (const xercesc::XMLException& e) {
        result = SaxReadResult();
        result.error = narrowMessage(e.getMessage());
    } catch (const std::bad_alloc&) {
        result = SaxReadResult();
        result.error = "out of memory";
    }
    return result;
}

}  // namespace

SaxReadResult readSaxDocument(const HV::KRN::FileName& file, SaxNodeRead& root) {
    HV::KRN::FileStorage storage;
    SaxReadResult result;
    if (!storage.open(file, HV::KRN::kStorageModeRead) || storage.state() == HV::KRN::kStorageStateError) {
        result.error = "the file could not be opened";
    } else {
        StorageInputSource source(storage);
        result = parse(source, root);
    }
    if (!result.ok) {
        const WString message = HV::PAL::utf8ToUtf16("XML document not read: " + result.error + " at line " +
                                                     std::to_string(result.line) + ", column " +
                                                     std::to_string(result.column) + " of ") +
                                file.path();
        HV::KRN::trace(kTraceChannel, HV::KRN::TextRef(message));
    }
    return result;
}

SaxReadResult readSaxDocument(const void* bytes, std::size_t size, SaxNodeRead& root) {
    xercesc::MemBufInputSource source(static_cast<const XMLByte*>(bytes), size, "memory");
    return parse(source, root);
}

}  // namespace SaxSerializationHelper
