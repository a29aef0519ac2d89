#include "collection-file/SaxReader.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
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

std::atomic<std::size_t> parseOnWorkerFromBytes{kParseOnWorkerFromBytes};

std::string narrowMessage(const XMLCh* text) {
    if (text == nullptr) return std::string();
    return HV::PAL::utf16ToUtf8(WString(text));
}

// A run of the parser's element events: names and attribute texts in one
// pool, each event with the position the parser gave for it.
struct EventBatch {
    struct Text {
        std::size_t offset;
        std::size_t length;
    };
    struct Attribute {
        Text name;
        Text value;
    };
    struct Event {
        bool start;
        Text name;                   // start events only
        std::size_t firstAttribute;  // into attributes
        std::size_t attributeCount;
        std::uint64_t line;
        std::uint64_t column;
    };

    // Handed on once either is reached.
    static constexpr std::size_t kEvents = 4096;
    static constexpr std::size_t kTextUnits = 64 * 1024;

    std::vector<Event> events;
    std::vector<Attribute> attributes;
    std::vector<XMLCh> text;

    bool full() const { return events.size() >= kEvents || text.size() >= kTextUnits; }
    void clear() {
        events.clear();
        attributes.clear();
        text.clear();
    }
    Text add(const XMLCh* value) {
        const std::size_t length = std::char_traits<XMLCh>::length(value);
        const Text added{text.size(), length};
        text.insert(text.end(), value, value + length);
        return added;
    }
    bool equals(const Text& stored, const WString& wanted) const {
        return stored.length == wanted.size() &&
               std::memcmp(text.data() + stored.offset, wanted.data(), stored.length * sizeof(XMLCh)) == 0;
    }
    const XMLCh* at(const Text& stored) const { return text.data() + stored.offset; }
};

// The attributes of one recorded element as the nodes ask for them. Read
// only: a node never sets an attribute while reading.
class RecordedAttributes : public SaxNodeAttributes {
public:
    RecordedAttributes(const EventBatch& batch, const EventBatch::Event& event) : batch_(batch), event_(event) {}

    void setAttribute(const WString& /*name*/, const WString& /*text*/) override {
        throw std::logic_error("attributes of a read element are read only");
    }
    void setAttribute(const WString& /*name*/, const HV::XML::TextValue& /*value*/) override {
        throw std::logic_error("attributes of a read element are read only");
    }
    bool getAttribute(const WString& name, WString& out) const override {
        const std::size_t end = event_.firstAttribute + event_.attributeCount;
        for (std::size_t i = event_.firstAttribute; i < end; ++i) {
            const EventBatch::Attribute& attribute = batch_.attributes[i];
            if (!batch_.equals(attribute.name, name)) continue;
            out.assign(batch_.at(attribute.value), attribute.value.length);
            return true;
        }
        return false;
    }
    bool getAttribute(const WString& name, HV::XML::TextValue& out) const override {
        return getAttribute(name, out.text());
    }

private:
    const EventBatch& batch_;
    const EventBatch::Event& event_;
};

// Walks recorded events into the nodes, in document order.
class NodeWalker {
public:
    explicit NodeWalker(SaxNodeRead& root) : root_(root) {}
    ~NodeWalker() { abandon(); }
    NodeWalker(const NodeWalker&) = delete;
    NodeWalker& operator=(const NodeWalker&) = delete;

    // A node's exception passes on, with the position of its event noted.
    void walk(const EventBatch& batch) {
        for (const EventBatch::Event& event : batch.events) {
            try {
                if (event.start)
                    openElement(batch, event);
                else
                    closeElement();
            } catch (...) {
                line_ = event.line;
                column_ = event.column;
                throw;
            }
        }
    }

    // Where the event a node gave up on ended (1-based).
    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return column_; }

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
    void openElement(const EventBatch& batch, const EventBatch::Event& event) {
        RecordedAttributes attributes(batch, event);
        if (open_.empty()) {
            if (!batch.equals(event.name, root_.elementName()))
                throw std::runtime_error("the document is not a " + HV::PAL::utf16ToUtf8(root_.elementName()) +
                                         " document");
            open_.push_back(&root_);
            root_.readAttributes(attributes);
            return;
        }
        name_.assign(batch.at(event.name), event.name.length);
        SaxNodeRead* child = open_.back()->createChild(name_);
        if (child == nullptr) child = new SaxDummyReadNode(name_);
        // Open before its attributes are read, so that a throw releases it.
        open_.push_back(child);
        child->readAttributes(attributes);
    }

    void closeElement() {
        SaxNodeRead* node = open_.back();
        open_.pop_back();
        if (node != &root_) node->endElement();
    }

    SaxNodeRead& root_;
    std::vector<SaxNodeRead*> open_;
    WString name_;
    std::uint64_t line_ = 0;
    std::uint64_t column_ = 0;
};

// Where the recorder hands full batches. take() gets the filled batch and
// leaves an empty one in its place.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    virtual void take(std::unique_ptr<EventBatch>& batch) = 0;
};

// Records the parser's element events into batches for a sink.
class EventRecorder : public xercesc::DefaultHandler {
public:
    explicit EventRecorder(BatchSink& sink) : sink_(sink), batch_(new EventBatch) {}

    void startElement(const XMLCh* const /*uri*/, const XMLCh* const /*localName*/, const XMLCh* const qName,
                      const xercesc::Attributes& attributes) override {
        EventBatch& batch = *batch_;
        EventBatch::Event event{true, batch.add(qName), batch.attributes.size(), attributes.getLength(), 0, 0};
        for (XMLSize_t i = 0; i < event.attributeCount; ++i) {
            const EventBatch::Text name = batch.add(attributes.getQName(i));
            batch.attributes.push_back({name, batch.add(attributes.getValue(i))});
        }
        record(event);
    }

    void endElement(const XMLCh* const /*uri*/, const XMLCh* const /*localName*/,
                    const XMLCh* const /*qName*/) override {
        record(EventBatch::Event{false, {0, 0}, 0, 0, 0, 0});
    }

    void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }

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

    // Hands on what is recorded and not yet taken.
    void flush() {
        if (!batch_->events.empty()) sink_.take(batch_);
    }

    // Where the recorder itself refused the document.
    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return column_; }

private:
    void record(EventBatch::Event event) {
        if (locator_ != nullptr) {
            event.line = locator_->getLineNumber();
            event.column = locator_->getColumnNumber();
        }
        batch_->events.push_back(event);
        if (batch_->full()) sink_.take(batch_);
    }

    void notePosition() {
        if (locator_ == nullptr) return;
        line_ = locator_->getLineNumber();
        column_ = locator_->getColumnNumber();
    }

    BatchSink& sink_;
    std::unique_ptr<EventBatch> batch_;
    const xercesc::Locator* locator_ = nullptr;
    std::uint64_t line_ = 0;
    std::uint64_t column_ = 0;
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

// Thrown through the parser to stop it once the nodes have given up.
struct ReadStopped {};

// Runs the parser over source, every element event into sink (the last
// batch too, whatever the outcome). The result tells how the parse itself
// ended; what the nodes made of the events is the sink's. A std::bad_alloc
// from outside the parse itself (the set-up, an error's text, the last
// batch's hand-over) passes on, as ReadStopped does: parse() makes it its
// result, on the parser's own thread too, whose escaped exception it gets.
SaxReadResult parseInto(const xercesc::InputSource& source, BatchSink& sink) {
    SaxReadResult result;
    try {
        xercesc::SecurityManager security;
        const std::unique_ptr<xercesc::SAX2XMLReader> parser = makeParser(security);
        EventRecorder recorder(sink);
        parser->setContentHandler(&recorder);
        parser->setErrorHandler(&recorder);
        parser->setEntityResolver(&recorder);
        parser->setLexicalHandler(&recorder);
        try {
            parser->parse(source);
            result.ok = true;
        } catch (const xercesc::SAXParseException& e) {
            result.error = narrowMessage(e.getMessage());
            result.line = e.getLineNumber();
            result.column = e.getColumnNumber();
        } catch (const xercesc::XMLException& e) {
            result.error = narrowMessage(e.getMessage());
            result.line = recorder.line();
            result.column = recorder.column();
        } catch (const std::bad_alloc&) {
            result.error = "out of memory";
        } catch (const std::exception& e) {
            // The recorder's refusal, or the file's read.
            result.error = e.what();
            result.line = recorder.line();
            result.column = recorder.column();
        }
        // The events before the end or the error still reach the nodes.
        recorder.flush();
    } catch (const xercesc::OutOfMemoryException&) {
        result = SaxReadResult();
        result.error = "out of memory";
    } catch (const xercesc::XMLException& e) {
        result = SaxReadResult();
        result.error = narrowMessage(e.getMessage());
    }
    return result;
}

// What the nodes' exception says, for the result.
SaxReadResult nodeFailure(const std::exception_ptr& failure, const NodeWalker& walker) {
    SaxReadResult result;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
        return result;
    } catch (const std::exception& e) {
        // A node's error text (std::runtime_error).
        result.error = e.what();
    }
    result.line = walker.line();
    result.column = walker.column();
    return result;
}

// Parser and nodes on the calling thread: each batch is walked as it fills.
class WalkingSink : public BatchSink {
public:
    explicit WalkingSink(NodeWalker& walker) : walker_(walker) {}
    void take(std::unique_ptr<EventBatch>& batch) override {
        try {
            walker_.walk(*batch);
        } catch (...) {
            failure_ = std::current_exception();
            throw ReadStopped();
        }
        batch->clear();
    }
    const std::exception_ptr& failure() const { return failure_; }

private:
    NodeWalker& walker_;
    std::exception_ptr failure_;
};

SaxReadResult parseHere(const xercesc::InputSource& source, NodeWalker& walker) {
    WalkingSink sink(walker);
    SaxReadResult result;
    try {
        result = parseInto(source, sink);
    } catch (const ReadStopped&) {
    }
    return sink.failure() ? nodeFailure(sink.failure(), walker) : result;
}

// Parser on a thread of its own, nodes on the calling thread: full batches
// pass through a short queue (so the parser runs at most a few batches
// ahead), empty ones come back for reuse.
class BatchQueue : public BatchSink {
public:
    static constexpr std::size_t kQueued = 4;

    // The parser's side: waits while the queue is full; throws ReadStopped
    // once the nodes have given up. When it throws, batch is as it was.
    void take(std::unique_ptr<EventBatch>& batch) override {
        std::unique_ptr<EventBatch> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            spaceOrStop_.wait(lock, [this] { return stopped_ || full_.size() < kQueued; });
            if (stopped_) throw ReadStopped();
            if (!empty_.empty()) {
                next = std::move(empty_.back());
                empty_.pop_back();
            }
        }
        if (!next) next.reset(new EventBatch);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) throw ReadStopped();
            full_.push_back(std::move(batch));
        }
        batchOrEnd_.notify_one();
        batch = std::move(next);
    }
    // The parser's last word: how the parse ended, or what it threw that
    // the calling thread is to throw on.
    void finish(SaxReadResult result, std::exception_ptr escaped) {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = std::move(result);
        escaped_ = std::move(escaped);
        finished_ = true;
        batchOrEnd_.notify_one();
    }

    // The nodes' side: the next batch, or none once the parser has finished
    // and every batch was handed out.
    std::unique_ptr<EventBatch> next() {
        std::unique_lock<std::mutex> lock(mutex_);
        batchOrEnd_.wait(lock, [this] { return finished_ || !full_.empty(); });
        if (full_.empty()) return nullptr;
        std::unique_ptr<EventBatch> batch = std::move(full_.front());
        full_.pop_front();
        spaceOrStop_.notify_one();
        return batch;
    }
    void giveBack(std::unique_ptr<EventBatch> batch) {
        batch->clear();
        std::lock_guard<std::mutex> lock(mutex_);
        empty_.push_back(std::move(batch));
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        full_.clear();
        spaceOrStop_.notify_one();
    }
    // After the parser's thread has ended.
    const SaxReadResult& outcome() const { return outcome_; }
    const std::exception_ptr& escaped() const { return escaped_; }

private:
    std::mutex mutex_;
    std::condition_variable spaceOrStop_;
    std::condition_variable batchOrEnd_;
    std::deque<std::unique_ptr<EventBatch>> full_;
    std::vector<std::unique_ptr<EventBatch>> empty_;
    bool stopped_ = false;
    bool finished_ = false;
    SaxReadResult outcome_;
    std::exception_ptr escaped_;
};

SaxReadResult parseOnWorker(const xercesc::InputSource& source, NodeWalker& walker) {
    BatchQueue queue;
    std::thread parser;
    try {
        parser = std::thread([&source, &queue] {
            SaxReadResult result;
            std::exception_ptr escaped;
            try {
                result = parseInto(source, queue);
            } catch (const ReadStopped&) {
            } catch (...) {
                escaped = std::current_exception();
            }
            queue.finish(std::move(result), std::move(escaped));
        });
    } catch (const std::system_error&) {
        // No thread to be had: everything on this one.
        return parseHere(source, walker);
    }
    std::exception_ptr failure;
    try {
        while (std::unique_ptr<EventBatch> batch = queue.next()) {
            walker.walk(*batch);
            queue.giveBack(std::move(batch));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    queue.stop();
    parser.join();
    if (failure) return nodeFailure(failure, walker);
    if (queue.escaped()) std::rethrow_exception(queue.escaped());
    return queue.outcome();
}

SaxReadResult parse(const xercesc::InputSource& source, std::size_t bytes, SaxNodeRead& root) {
    if (!HV::XML::isXercesStarted()) {
        SaxReadResult result;
        result.error = "the XML support is not started";
        return result;
    }
    NodeWalker walker(root);
    SaxReadResult result;
    try {
        result = bytes >= parseOnWorkerFromBytes.load() ? parseOnWorker(source, walker) : parseHere(source, walker);
    } catch (const std::bad_alloc&) {
        result = SaxReadResult();
        result.error = "out of memory";
    }
    walker.abandon();
    return result;
}

}  // namespace

std::unique_ptr<xercesc::SAX2XMLReader> makeParser(xercesc::SecurityManager& security) {
    std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(xercesc::XMLUni::fgXercesSchema, false);
    parser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    security.setEntityExpansionLimit(0);
    parser->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    return parser;
}

void setParseOnWorkerFromBytes(std::size_t bytes) { parseOnWorkerFromBytes.store(bytes); }

SaxReadResult readSaxDocument(const HV::KRN::FileName& file, SaxNodeRead& root) {
    HV::KRN::FileStorage storage;
    SaxReadResult result;
    if (!storage.open(file, HV::KRN::kStorageModeRead) || storage.state() == HV::KRN::kStorageStateError) {
        result.error = "the file could not be opened";
    } else {
        StorageInputSource source(storage);
        result = parse(source, storage.remaining(), root);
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
    return parse(source, size, root);
}

}  // namespace SaxSerializationHelper
