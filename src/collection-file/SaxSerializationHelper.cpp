#include "collection-file/SaxSerializationHelper.h"
#include "xml/XmlInit.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "krn/Assert.h"
#include "krn/FileTypeRegistry.h"
#include "krn/Storage.h"
#include "platform/Text.h"

using HV::KRN::FileName;
using HV::KRN::WChar;
using HV::KRN::WString;
using HV::KRN::WStringView;

namespace SaxSerializationHelper {

namespace {

// Big enough that the file sees few, large writes; the formatter hands over
// many small pieces.
constexpr std::size_t kBufferSize = 256 * 1024;

constexpr char16_t kDeclaration[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

bool isHighSurrogate(WChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(WChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The XML 1.0 Char production, for one unit outside a surrogate pair.
bool isXmlChar(WChar c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD);
}

// Name characters of XML 1.0 (fifth edition), the colon left out.
bool isNameStartChar(char32_t c) {
    return (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
    return isNameStartChar(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

constexpr char kTraceChannel[] = "+CollectionFile.Writer";

std::size_t textLength(const XMLCh* text) {
    return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

// The XMLFormatter needs a started Xerces. The start-up records whether it
// really started; after a failed start every write reports failure instead
// of using Xerces unstarted.
bool xercesStarted() {
    return HV::XML::isXercesStarted();
}

// Only files of a known type are ever written.
bool isWritableName(const FileName& file) {
    const HV::KRN::FileType* type = file.fileType();
    return file.kind() == HV::KRN::kFileKindFile && type != nullptr &&
           type != HV::KRN::FileTypeRegistry::builtinType(HV::KRN::kFileTypeAllFiles);
}

// What documentRootIs reads of a file.
constexpr std::uint32_t kRootScanBytes = 4096;

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return at <= text.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool documentRootIs(const FileName& file, WStringView root) {
    HV::KRN::FileStorage storage;
    if (!storage.open(file, HV::KRN::kStorageModeRead)) return false;
    std::string head(kRootScanBytes, '\0');
    head.resize(storage.read(head.data(), kRootScanBytes));
    storage.close();

    const std::string_view text(head);
    std::size_t at = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size()) {
        if (isXmlSpace(text[at])) {
            ++at;
            continue;
        }
        // Markup before the root ends at its own closing text.
        const char* close = startsWith(text, at, "<?")     ? "?>"
                            : startsWith(text, at, "<!--") ? "-->"
                            : startsWith(text, at, "<!")   ? ">"
                                                           : nullptr;
        if (close == nullptr) break;
        const std::size_t end = text.find(close, at + 2);
        if (end == std::string_view::npos) return false;
        at = end + std::strlen(close);
    }
    const std::string name = HV::PAL::utf16ToUtf8(root);
    if (name.empty() || !startsWith(text, at, "<") || !startsWith(text, at + 1, name)) return false;
    const std::size_t after = at + 1 + name.size();
    return after < text.size() && (isXmlSpace(text[after]) || text[after] == '/' || text[after] == '>');
}

bool isXmlName(WStringView name) {
    if (name.empty()) return false;
    std::size_t i = 0;
    while (i < name.size()) {
        const bool first = i == 0;
        char32_t c = name[i];
        if (isHighSurrogate(name[i])) {
            // Only a whole pair stands for a character; either half alone is
            // not one.
            if (i + 1 >= name.size() || !isLowSurrogate(name[i + 1])) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            i += 2;
        } else if (isLowSurrogate(name[i])) {
            return false;
        } else {
            ++i;
        }
        if (!(first ? isNameStartChar(c) : isNameChar(c))) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// SaxNodeAttrsImplVector

SaxNodeAttrsImplVector::~SaxNodeAttrsImplVector() = default;

void SaxNodeAttrsImplVector::cleanValue(WString& value) {
    const std::size_t n = value.size();
    std::size_t i = 0;
    while (i < n) {
        const WChar c = value[i];
        if (isHighSurrogate(c)) {
            if (i + 1 < n && isLowSurrogate(value[i + 1])) {
                i += 2;
            } else if (i + 1 < n) {
                // The broken pair goes as a whole: its partner is never a
                // character of its own.
                value[i] = u'?';
                value[i + 1] = u'?';
                i += 2;
            } else {
                value[i] = u'?';
                ++i;
            }
            continue;
        }
        if (!isXmlChar(c)) value[i] = u'?';
        ++i;
    }
}

void SaxNodeAttrsImplVector::setAttribute(const WString& name, const WString& text) {
    pairs_.emplace_back(name, text);
    cleanValue(pairs_.back().second);
}

void SaxNodeAttrsImplVector::setAttribute(const WString& name, const HV::XML::TextValue& value) {
    setAttribute(name, value.text());
}

const std::pair<WString, WString>* SaxNodeAttrsImplVector::find(WStringView name) const {
    for (const auto& pair : pairs_) {
        if (pair.first == name) return &pair;
    }
    return nullptr;
}

bool SaxNodeAttrsImplVector::getAttribute(const WString& name, WString& out) const {
    const auto* pair = find(name);
    if (pair == nullptr) return false;
    out = pair->second;
    return true;
}

bool SaxNodeAttrsImplVector::getAttribute(const WString& name, HV::XML::TextValue& out) const {
    return getAttribute(name, out.text());
}

XMLSize_t SaxNodeAttrsImplVector::getLength() const { return pairs_.size(); }

const XMLCh* SaxNodeAttrsImplVector::getName(const XMLSize_t index) const {
    return index < pairs_.size() ? pairs_[index].first.c_str() : nullptr;
}

const XMLCh* SaxNodeAttrsImplVector::getType(const XMLSize_t /*index*/) const { return nullptr; }

const XMLCh* SaxNodeAttrsImplVector::getValue(const XMLSize_t index) const {
    return index < pairs_.size() ? pairs_[index].second.c_str() : nullptr;
}

const XMLCh* SaxNodeAttrsImplVector::getType(const XMLCh* const /*name*/) const { return nullptr; }

const XMLCh* SaxNodeAttrsImplVector::getValue(const XMLCh* const name) const {
    if (name == nullptr) return nullptr;
    const auto* pair = find(WStringView(name, textLength(name)));
    return pair != nullptr ? pair->second.c_str() : nullptr;
}

const XMLCh* SaxNodeAttrsImplVector::getValue(const char* const /*name*/) const { return nullptr; }

// ---------------------------------------------------------------------------
// SaxXmlStreamWriter

SaxXmlStreamWriter::SaxXmlStreamWriter(const FileName& file, const WString& root) {
    if (xercesStarted()) {
        try {
            formatter_ = std::make_unique<xercesc::XMLFormatter>(
                "UTF-8", static_cast<xercesc::XMLFormatTarget*>(this),
                xercesc::XMLFormatter::NoEscapes, xercesc::XMLFormatter::UnRep_Fail);
        } catch (const xercesc::XMLException&) {
        } catch (const xercesc::OutOfMemoryException&) {
        }
    }
    good_ = formatter_ != nullptr && isWritableName(file) && file_.begin(file.path());
    // A link planted in the collection file's place must not turn an audio
    // file, the Serato database or anything else it leads to into XML.
    if (good_ && file_.throughLink() && !documentRootIs(FileName(file_.targetPath()), root)) {
        HV::KRN::trace(kTraceChannel, "a link to a file that is not such a document is not written through: " +
                                          HV::PAL::toNative(file.path()));
        file_.abort();
        good_ = false;
    }
    if (!good_) return;
    buffer_.resize(kBufferSize);
    format(kDeclaration, std::char_traits<char16_t>::length(kDeclaration),
           xercesc::XMLFormatter::NoEscapes);
}

// An unfinished new file is dropped by the replacement; the target stays.
SaxXmlStreamWriter::~SaxXmlStreamWriter() = default;

void SaxXmlStreamWriter::format(const XMLCh* text, std::size_t count,
                                xercesc::XMLFormatter::EscapeFlags flags) {
    // A file that failed takes nothing more; the walk still goes on.
    if (!good_ || count == 0) return;
    formatter_->formatBuf(text, count, flags, xercesc::XMLFormatter::UnRep_Fail);
}

bool SaxXmlStreamWriter::acceptName(WStringView name) {
    if (isXmlName(name)) return true;
    if (good_) {
        HV::KRN::trace(kTraceChannel, HV::KRN::TextRef(WString(u"not an XML name, document not written: ") +
                                                       WString(name)));
    }
    good_ = false;
    return false;
}

// Xerces' UTF-8 transcoder never finishes a piece that ends in a high
// surrogate: it waits for the partner and formatBuf loops for ever. Values
// are cleaned and names are XML names (a surrogate only in a whole pair), so
// no piece can end that way.
void SaxXmlStreamWriter::startElement(const XMLCh* const name,
                                      xercesc::AttributeList& attributes) {
    // Every name is checked before any part of the tag goes out.
    const XMLSize_t count = attributes.getLength();
    if (!acceptName(WStringView(name, textLength(name)))) return;
    for (XMLSize_t i = 0; i < count; ++i) {
        const XMLCh* attrName = attributes.getName(i);
        if (!acceptName(WStringView(attrName, textLength(attrName)))) return;
    }
    writeStartTag(name, attributes);
}

void SaxXmlStreamWriter::endElement(const XMLCh* const name) {
    if (acceptName(WStringView(name, textLength(name)))) writeEndTag(name);
}

void SaxXmlStreamWriter::writeStartTag(const XMLCh* name, xercesc::AttributeList& attributes) {
    const XMLSize_t count = attributes.getLength();
    // Tag punctuation and names go out unescaped; the value between the
    // quotes with the attribute escapes.
    scratch_.assign(u"<");
    scratch_.append(name, textLength(name));
    for (XMLSize_t i = 0; i < count; ++i) {
        const XMLCh* attrName = attributes.getName(i);
        scratch_.push_back(u' ');
        scratch_.append(attrName, textLength(attrName));
        scratch_.append(u"=\"");
        format(scratch_.data(), scratch_.size(), xercesc::XMLFormatter::NoEscapes);
        const XMLCh* value = attributes.getValue(i);
        format(value, textLength(value), xercesc::XMLFormatter::AttrEscapes);
        scratch_.assign(u"\"");
    }
    scratch_.push_back(u'>');
    format(scratch_.data(), scratch_.size(), xercesc::XMLFormatter::NoEscapes);
}

void SaxXmlStreamWriter::writeEndTag(const XMLCh* name) {
    scratch_.assign(u"</");
    scratch_.append(name, textLength(name));
    scratch_.append(u">\n");
    format(scratch_.data(), scratch_.size(), xercesc::XMLFormatter::NoEscapes);
}

void SaxXmlStreamWriter::writeChars(const XMLByte* const bytes, const XMLSize_t count,
                                    xercesc::XMLFormatter* const /*formatter*/) {
    if (!good_ || count == 0) return;
    if (count > buffer_.size() - used_) {
        if (!drain()) return;
        if (count >= buffer_.size()) {
            good_ = file_.write(bytes, count);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
}

bool SaxXmlStreamWriter::drain() {
    if (good_ && used_ > 0) good_ = file_.write(buffer_.data(), used_);
    used_ = 0;
    return good_;
}

bool SaxXmlStreamWriter::finish() {
    const bool ok = drain() && file_.commit();
    good_ = false;
    file_.abort();   // nothing left to drop after a commit
    return ok;
}

// ---------------------------------------------------------------------------
// SaxWriterImpl

void SaxWriterImpl::write(SaxNodeWrite& node) {
    SaxNodeAttrsImplVector attributes;
    node.writeAttributes(attributes);
    // The handler sees names up to their first NUL; checked here at full
    // length, a name with a NUL inside is refused instead of written cut.
    bool named = acceptName(node.elementName());
    for (const auto& pair : attributes.pairs()) named = named && acceptName(pair.first);
    if (named) writeStartTag(node.elementName().c_str(), attributes);
    node.writeChildren(*this);
    if (named) writeEndTag(node.elementName().c_str());
}

// ---------------------------------------------------------------------------
// SaxDummyReadNode

void SaxDummyReadNode::readAttributes(SaxNodeAttributes& /*attributes*/) {}

SaxNodeRead* SaxDummyReadNode::createChild(const WString& name) {
    return new SaxDummyReadNode(name);
}

}  // namespace SaxSerializationHelper

// ---------------------------------------------------------------------------

bool writeSaxDocument(const FileName& file, SaxNodeWrite& root) {
    SaxSerializationHelper::SaxWriterImpl writer(file, root.elementName());
    try {
        writer.write(root);
    } catch (const xercesc::XMLException&) {
        // The formatter could not transcode a piece: the document is not
        // written and the previous file stays.
        return false;
    } catch (const xercesc::OutOfMemoryException&) {
        return false;
    }
    return writer.finish();
}
