/*
 * Tests of writeSaxDocument and the SAX helper classes, run against real files in a scratch
 * folder. A global environment starts the kernel and XML libraries and registers the "svl" file
 * type. The test nodes supply element names, attributes and children, which the writer pulls
 * through writeAttributes and writeChildren. The tests compare the written bytes exactly, or parse
 * them back with Xerces or xmllint, and check that every failed write leaves the previous file and
 * the folder's entries as they were.
 */
#include <gtest/gtest.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

#include "collection-file/SaxSerializationHelper.h"
#include "common/Command.h"
#include "common/Libraries.h"
#include "common/Scratch.h"
#include "krn/LibraryInit.h"
#include "xml/XmlInit.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using HV::KRN::FileName;
using HV::KRN::WString;
using SaxSerializationHelper::SaxNodeAttrsImplVector;

// Xerces and the file type of collection files, for the whole program.
class WriterEnvironment : public ::testing::Environment {
public:
    // The kernel starts before XML, and the file type is registered last, so nameOf can give
    // ".svl" paths a type; without one, writeSaxDocument refuses the name (see
    // RefusesNamesThatAreNotTypedFiles).
    void SetUp() override {
        ASSERT_TRUE(HV::KRN::Init_KRN(0, u"", HV::KRN::kKrnVersion, HV::KRN::kKrnBuild));
        ASSERT_TRUE(HV::XML::Init_XML(HV::XML::kXmlVersion, HV::XML::kXmlBuild));
        ASSERT_TRUE(HV::XML::isXercesStarted());
        fileTypes_.emplace();
        ASSERT_NE(fileTypes_->registerType(u"Test Collection", u"Test Collections", u"svl"), nullptr);
    }
    // Undoes SetUp in reverse order: the file type scope ends while the libraries are still up.
    void TearDown() override {
        fileTypes_.reset();
        HV::XML::Exit_XML();
        HV::KRN::Exit_KRN();
    }

private:
    // Optional, so the scope can be built only after Init_KRN succeeds and destroyed before
    // Exit_KRN.
    std::optional<libraries::FileTypeScope> fileTypes_;
};

// Registering in a namespace-scope initializer makes the environment run for every test in the
// program; gtest owns the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WriterEnvironment);

// A write node with fixed attributes and children; counts how often the
// writer asked for its attributes.
class TestNode : public SaxNodeWrite {
public:
    explicit TestNode(WString name) : name_(std::move(name)) {}
    const WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override {
        // Counts calls, so a test can check that the writer walked the tree even when the write
        // failed.
        ++visits;
        // Sets attributes in the order attr added them, duplicates included;
        // DuplicateAttributeIsWrittenTwice depends on this.
        for (const auto& [name, value] : attributes_) attributes.setAttribute(name, value);
    }
    void writeChildren(SaxWriter& writer) override {
        // Children are written depth-first through the same writer, in the order child added them.
        for (auto& child : children_) writer.write(*child);
    }
    // Returns this node so calls chain, e.g. root.attr("A", "x").attr("B", "y") gives ROOT both
    // attributes.
    TestNode& attr(WString name, WString value) {
        attributes_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // Returns the new child, not this node, so root.child("C").attr("N", "1").child("D") puts N on
    // C and D inside C.
    TestNode& child(WString name) {
        // Each child is held by unique_ptr, so the reference returned below stays valid when the
        // vector grows.
        children_.push_back(std::make_unique<TestNode>(std::move(name)));
        return *children_.back();
    }
    int visits = 0;

private:
    WString name_;
    std::vector<std::pair<WString, WString>> attributes_;
    std::vector<std::unique_ptr<TestNode>> children_;
};

// A root with many children made on the fly, for documents of any size.
class BulkNode : public SaxNodeWrite {
public:
    // With 0 children the node is a leaf, which is how writeChildren makes its children.
    explicit BulkNode(int children) : children_(children) {}
    const WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override {
        attributes.setAttribute(u"N", u"bulk value with some length to it, repeated");
    }
    void writeChildren(SaxWriter& writer) override {
        // One leaf object is written again and again, so a document of thousands of elements costs
        // one node.
        BulkNode leaf(0);
        for (int i = 0; i < children_; ++i) writer.write(leaf);
    }

private:
    // Kept as a member because elementName returns a reference that must outlive the call.
    WString name_ = u"BULK";
    int children_;
};

class ThrowingNode : public TestNode {
public:
    ThrowingNode() : TestNode(u"BAD") {}
    // Writes enough bytes to leave the writer's buffer before throwing, so the test sees the
    // cleanup of a partly written file.
    void writeChildren(SaxWriter& writer) override {
        BulkNode big(5000);   // well past the writer's buffer: bytes reach the new file
        writer.write(big);
        throw std::runtime_error("unknown type of element");
    }
};

std::string utf8(const WString& text) { return HV::PAL::utf16ToUtf8(text); }

// Reads in binary, so line ends are compared byte for byte; a missing file gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sorted so comparisons do not depend on directory order; tests use it to check that no extra file
// is left behind.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The exact first line every written document starts with; "sizeof kDeclaration - 1" drops the
// terminating null.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

class SaxWriterTest : public ::testing::Test {
protected:
    // The program's name for a native path, with its file type.
    static FileName nameOf(const fs::path& path) {
        FileName name(HV::PAL::fromNative(path.string()));
        // Sets the type from the extension, so ".svl" picks up the type the environment
        // registered.
        FileName::updateFileType(name);
        return name;
    }

    scratch::Folder scratch_;
    // Declared after scratch_, so the folder exists before its path is read here.
    const fs::path folder_ = scratch_.fsPath();
};

TEST_F(SaxWriterTest, WritesExactBytes) {
    TestNode root(u"ROOT");
    // The value of B covers each character the writer escapes: in the expected bytes '"', '<' and
    // '&' become entities, line feed, carriage return and tab become character references, and '>'
    // and '\'' stay as they are.
    root.attr(u"A", u"x").attr(u"B", u"a\"<>&'\n\r\tz").attr(u"EMPTY", u"");
    root.child(u"X");
    root.child(u"C").attr(u"N", u"1").child(u"D");
    const fs::path file = folder_ / "out.svl";
    ASSERT_TRUE(writeSaxDocument(nameOf(file), root));

    // An element with no children is still written as a start and end tag pair, and each end tag
    // is followed by a line feed.
    EXPECT_EQ(readFile(file),
              std::string(kDeclaration) +
                  "<ROOT A=\"x\" B=\"a&quot;&lt;>&amp;'&#xA;&#xD;&#x9;z\" EMPTY=\"\">"
                  "<X></X>\n"
                  "<C N=\"1\"><D></D>\n</C>\n"
                  "</ROOT>\n");
    // Only the document itself is in the folder, so no temporary file is left after success.
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});
}

TEST_F(SaxWriterTest, ValueBytesAfterCleaning) {
    struct Case { WString value; std::string bytes; };
    const Case cases[] = {
        {u"\x0001", "?"},
        {WString(u"a\x001F" u"b\x0000" u"c", 5), "a?b?c"},
        {u"\xFFFE\xFFFF", "??"},
        {u"\xDC00" u"z", "?z"},                   // lone low surrogate
        {u"\xD800" u"A", "??"},                   // broken pair: both go
        {u"x\xD800", "x?"},                       // high surrogate at the end
        {u"\xD800\xD800\xDC00", "???"},           // the partner of a broken pair is not reused
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},    // a valid pair: one 4-byte character
        {u"\x00E9\x20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\x007F\x0085\xE000\xFFFD", "\x7F\xC2\x85\xEE\x80\x80\xEF\xBF\xBD"},
        {u"\xD7FF", "\xED\x9F\xBF"},
    };
    for (const auto& c : cases) {
        TestNode node(u"E");
        node.attr(u"V", c.value);
        // The same path on every case, so each write replaces the document of the case before.
        const fs::path file = folder_ / "value.svl";
        ASSERT_TRUE(writeSaxDocument(nameOf(file), node));
        EXPECT_EQ(readFile(file), std::string(kDeclaration) + "<E V=\"" + c.bytes + "\"></E>\n")
            << c.bytes;
    }
}

// Names are written as they are, so one that is not an XML name would make
// the document malformed: the write fails wherever the name stands, and the
// previous file stays. A name ending in a high surrogate must not stall the
// transcoder either, which waits for a partner at the end of each piece.
TEST_F(SaxWriterTest, NamesThatAreNotXmlNamesFailTheDocument) {
    // The list covers an empty name, markup and space characters, characters that cannot start a
    // name, a colon, disallowed units, broken surrogate pairs and an embedded null.
    const WString bad[] = {
        u"",          u"A B",        u"A\"",        u"A'",          u"<A",         u"A>",
        u"A=",        u"A/",         u"A&",          u"A\t",         u"1A",         u"-A",
        u".A",        u"a:b",        u"\x00B7" u"A", u"\x0300" u"A", u"A\xFFFE",    u"A\x0001",
        u"R\xD800",   u"\xDC00" u"A", u"\xD800" u"A", u"\xDBFF\xDBFF", u"\xDB80\xDC00", WString(u"A\0B", 3),
    };
    // Covers the root's name, an attribute of the root, a child's name, and an attribute two
    // levels down that comes after other elements have been written.
    enum Place { kRoot, kAttribute, kChild, kGrandchildAttribute };
    const fs::path file = folder_ / "out.svl";
    for (const WString& name : bad) {
        for (Place place : {kRoot, kAttribute, kChild, kGrandchildAttribute}) {
            SCOPED_TRACE(utf8(name) + " at place " + std::to_string(place));
            // Restored each round, so a file replaced by an earlier round cannot hide a failure in
            // this one.
            writeFile(file, "previous collection");
            TestNode root(place == kRoot ? name : WString(u"ROOT"));
            if (place == kAttribute) root.attr(name, u"v");
            TestNode& child = root.child(place == kChild ? name : WString(u"CHILD"));
            child.child(u"LEAF").attr(u"OK", u"1").attr(place == kGrandchildAttribute ? name : WString(u"B"), u"2");
            // A sibling after the bad node, so the bad name is never the last thing in the tree.
            root.child(u"AFTER");
            EXPECT_FALSE(writeSaxDocument(nameOf(file), root));
            EXPECT_EQ(readFile(file), "previous collection");
            EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});
        }
    }
}

// Every kind of name the writer takes parses in xmllint, which reads the same
// names back: its canonical form of the document is our bytes without the
// declaration and the final line feed.
TEST_F(SaxWriterTest, AcceptedNamesParseInAnOutsideParser) {
    const WString good[] = {
        u"A",             u"_",               u"z",                 u"a-b.c_9",
        u"\x00C9t\x00E9",  u"x\x00B7y",        u"a\x0300\x036F",     u"\x4E00\x4E8C",
        u"\x037F",        u"\x2C00\x203F",    u"\xFDF0\xFFFD",      u"\xD800\xDC00",
        u"\xD83D\xDE00" u"x", u"a\xDB7F\xDFFF",  u"\x200C\x200D",      u"\xF900\xD7FF",
    };
    // The writer's own check must accept each name before the document built from them is written.
    for (const WString& name : good) EXPECT_TRUE(SaxSerializationHelper::isXmlName(name)) << utf8(name);

    TestNode root(u"ROOT");
    // Each name is used both as an element name and as an attribute name on that element.
    for (const WString& name : good) root.child(name).attr(name, u"v");
    const fs::path file = folder_ / "names.svl";
    ASSERT_TRUE(writeSaxDocument(nameOf(file), root));
    const std::string bytes = readFile(file);

    // Its messages join the output, so any complaint makes a difference.
    const command::Result run = command::run("xmllint --c14n " + command::quote(file.string()) + " 2>&1");
    EXPECT_EQ(run.exitCode, 0);
    // Drops the declaration and the last line feed, which the canonical form does not have.
    std::string expected = bytes.substr(sizeof kDeclaration - 1);
    expected.pop_back();
    EXPECT_EQ(run.output, expected);
}

TEST(SaxNodeAttrsImplVector, DuplicatesAndLookups) {
    SaxNodeAttrsImplVector list;
    list.setAttribute(u"A", u"1");
    list.setAttribute(u"B", HV::XML::TextValue(u"bee\x0002"));
    // A second value for A is appended, not merged.
    list.setAttribute(u"A", u"2");

    WString text = u"unchanged";
    EXPECT_TRUE(list.getAttribute(u"A", text));
    // Lookup by name returns the first match, so A gives "1" although "2" was set later.
    EXPECT_EQ(text, u"1");
    HV::XML::TextValue value;
    EXPECT_TRUE(list.getAttribute(u"B", value));
    // The TextValue's control character comes back as '?', the same cleaning as in written values.
    EXPECT_EQ(value.text(), u"bee?");
    text = u"unchanged";
    EXPECT_FALSE(list.getAttribute(u"a", text));   // names compare exactly
    EXPECT_FALSE(list.getAttribute(u"", text));
    // Failed lookups, including a case mismatch and an empty name, leave the output argument
    // untouched.
    EXPECT_EQ(text, u"unchanged");

    // The Xerces side sees the same list.
    const xercesc::AttributeList& xerces = list;
    // Through the Xerces interface all three entries are seen, in insertion order; indexes past
    // the end give null.
    ASSERT_EQ(xerces.getLength(), 3u);
    EXPECT_EQ(WString(xerces.getName(2)), u"A");
    EXPECT_EQ(WString(xerces.getValue(2)), u"2");
    EXPECT_EQ(WString(xerces.getValue(u"A")), u"1");
    EXPECT_EQ(xerces.getValue(u"C"), nullptr);
    EXPECT_EQ(xerces.getName(3), nullptr);
    EXPECT_EQ(xerces.getValue(3), nullptr);
    // The list records no types, and a lookup by a char name, not an XMLCh one, finds nothing.
    EXPECT_EQ(xerces.getType(XMLSize_t{0}), nullptr);
    EXPECT_EQ(xerces.getType(u"A"), nullptr);
    EXPECT_EQ(xerces.getValue("A"), nullptr);
}

TEST_F(SaxWriterTest, DuplicateAttributeIsWrittenTwice) {
    TestNode node(u"X");
    node.attr(u"A", u"1").attr(u"A", u"2");
    const fs::path file = folder_ / "dup.svl";
    ASSERT_TRUE(writeSaxDocument(nameOf(file), node));
    // The writer passes duplicates through as given, so this output is not well-formed XML.
    EXPECT_EQ(readFile(file), std::string(kDeclaration) + "<X A=\"1\" A=\"2\"></X>\n");
}

// Collects every attribute a real parser reads back, in document order.
class Collector : public xercesc::HandlerBase {
public:
    void startElement(const XMLCh* const, xercesc::AttributeList& attributes) override {
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            // Appends every attribute in document order, so the test can compare against the order
            // written.
            values.emplace_back(attributes.getName(i), attributes.getValue(i));
        }
    }
    // Both kinds of error are kept, with line numbers, so any problem makes problems non-empty.
    void error(const xercesc::SAXParseException& e) override { record(e); }
    void fatalError(const xercesc::SAXParseException& e) override { record(e); }

    std::vector<std::pair<WString, WString>> values;
    std::string problems;

private:
    void record(const xercesc::SAXParseException& e) {
        problems += "line " + std::to_string(e.getLineNumber()) + ": " +
                    utf8(e.getMessage()) + "\n";
    }
};

// Builds a value of 0 to 24 units, each drawn from one of four equally likely kinds: any unit, an
// awkward unit, printable ASCII, or a surrogate.
WString randomText(std::mt19937& random) {
    // Mostly the awkward units: controls, surrogates of both halves, the
    // non-characters at the end of the BMP, markup characters.
    static const char16_t kAwkward[] = {0x0000, 0x0001, 0x0008, 0x0009, 0x000A, 0x000B, 0x000D,
                                        0x001F, u'"',   u'<',   u'>',   u'&',   u'\'',  0x007F,
                                        0x0085, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF,
                                        0xFFFD, 0xE000, 0xFEFF};
    std::uniform_int_distribution<int> length(0, 24), kind(0, 3), any(0, 0xFFFF),
        awkward(0, static_cast<int>(std::size(kAwkward)) - 1), ascii(0x20, 0x7E);
    WString text(static_cast<std::size_t>(length(random)), u' ');
    for (auto& unit : text) {
        switch (kind(random)) {
        case 0: unit = static_cast<char16_t>(any(random)); break;
        case 1: unit = kAwkward[awkward(random)]; break;
        case 2: unit = static_cast<char16_t>(ascii(random)); break;
        // 0xD800 plus a number below 0x800 spans every high and low surrogate.
        default: unit = static_cast<char16_t>(0xD800 + any(random) % 0x800); break;
        }
    }
    return text;
}

// True for the code points the XML 1.0 Char rule allows.
bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

TEST_F(SaxWriterTest, RandomTextsGiveWellFormedXml) {
    // A fixed seed, so every run tests the same 40 documents.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        TestNode root(u"ROOT");
        std::vector<WString> raw;
        SaxNodeAttrsImplVector expected;
        // Attributes a0 to a24: those with n divisible by 5 go to a new child E each, the other 20
        // to the root; expected gets the same list in order n, with values cleaned by
        // setAttribute.
        for (int n = 0; n < 25; ++n) {
            TestNode& node = n % 5 == 0 ? root.child(u"E") : root;
            WString name;
            // A digit cannot start an XML name, hence the "a" in front, e.g. 7 gives "a7".
            HV::XML::intToText(name, n);
            name.insert(0, u"a");
            raw.push_back(randomText(random));
            node.attr(name, raw.back());
            expected.setAttribute(name, raw.back());
        }
        const fs::path file = folder_ / "random.svl";
        ASSERT_TRUE(writeSaxDocument(nameOf(file), root));
        const std::string bytes = readFile(file);

        xercesc::SAXParser parser;
        // Only well-formedness is checked: no validation and no namespace handling.
        parser.setValidationScheme(xercesc::SAXParser::Val_Never);
        parser.setDoNamespaces(false);
        Collector collector;
        parser.setDocumentHandler(&collector);
        parser.setErrorHandler(&collector);
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                          "random.svl");
        parser.parse(source);
        ASSERT_EQ(collector.problems, "") << "round " << round;
        ASSERT_EQ(parser.getErrorCount(), 0u);

        // Attributes come back in the order written: the root's first, then
        // each child's.
        std::vector<std::pair<WString, WString>> written;
        // The root's start tag, and so its attributes, come before any child's, so the root's 20
        // come first, then the children's in order 0, 5, 10, 15, 20.
        for (int n = 0; n < 25; ++n) if (n % 5 != 0) written.emplace_back(expected.getName(n), expected.getValue(n));
        for (int n = 0; n < 25; ++n) if (n % 5 == 0) written.emplace_back(expected.getName(n), expected.getValue(n));
        ASSERT_EQ(collector.values.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(collector.values[i], written[i]) << "round " << round << " attribute " << i;
        }

        // Cleaning replaces units by '?' and nothing else: same length, every
        // unit kept or '?', every allowed character outside a surrogate kept.
        for (std::size_t n = 0; n < raw.size(); ++n) {
            // Compared to the raw value, unit by unit, since cleaning keeps the length.
            const WString cleaned = expected.getValue(n);
            ASSERT_EQ(cleaned.size(), raw[n].size());
            for (std::size_t i = 0; i < cleaned.size(); ++i) {
                const char16_t was = raw[n][i];
                EXPECT_TRUE(cleaned[i] == was || cleaned[i] == u'?');
                // Skipped for the strict checks: a surrogate, and the unit after a high surrogate,
                // may or may not be replaced depending on its neighbour.
                const bool nearSurrogate = (was >= 0xD800 && was <= 0xDFFF) ||
                                           (i > 0 && raw[n][i - 1] >= 0xD800 && raw[n][i - 1] <= 0xDBFF);
                if (!nearSurrogate && isXmlCharacter(was)) {
                    EXPECT_EQ(cleaned[i], was);
                }
                // A unit that is not an XML character and not a surrogate must always become '?'.
                if (!isXmlCharacter(was) && !(was >= 0xD800 && was <= 0xDFFF)) {
                    EXPECT_EQ(cleaned[i], u'?');
                }
            }
        }
    }
}

TEST_F(SaxWriterTest, MissingFolderCreatesNothing) {
    TestNode root(u"ROOT");
    root.child(u"A");
    root.child(u"B").attr(u"K", u"v");
    // The parent folder does not exist; the writer must fail without creating it.
    const fs::path file = folder_ / "missing" / "out.svl";
    EXPECT_FALSE(writeSaxDocument(nameOf(file), root));
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    EXPECT_TRUE(entriesOf(folder_).empty());
    // The tree is still walked, as the callers' progress reports expect.
    EXPECT_EQ(root.visits, 1);
}

TEST_F(SaxWriterTest, RefusesNamesThatAreNotTypedFiles) {
    TestNode root(u"ROOT");
    // An extension with no registered type leaves the name untyped.
    FileName untyped(HV::PAL::fromNative((folder_ / "out.unknownext").string()));
    FileName::updateFileType(untyped);
    EXPECT_FALSE(writeSaxDocument(untyped, root));

    FileName allFiles(HV::PAL::fromNative((folder_ / "out.svl").string()));
    // A typed name is still refused when its type is the all-files type.
    allFiles.setFileType(HV::KRN::FileTypeRegistry::builtinType(HV::KRN::kFileTypeAllFiles));
    EXPECT_FALSE(writeSaxDocument(allFiles, root));

    FileName directory;
    directory.setDirectory(HV::PAL::fromNative(folder_.string()), true);
    ASSERT_EQ(directory.kind(), HV::KRN::kFileKindDirectory);
    // A directory name is refused too, and no case creates anything in the folder.
    EXPECT_FALSE(writeSaxDocument(directory, root));

    EXPECT_TRUE(entriesOf(folder_).empty());
}

TEST_F(SaxWriterTest, FullDeviceBehindLinkFails) {
    const fs::path link = folder_ / "out.svl";
    // Every write to /dev/full fails as if the disk were full.
    fs::create_symlink("/dev/full", link);
    TestNode root(u"ROOT");
    EXPECT_FALSE(writeSaxDocument(nameOf(link), root));
    // The link is left in place and not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "/dev/full");
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});
}

// A link in the document's place is written through only to an earlier
// document of the same root; a link to anything else (an audio file, the
// Serato database) is refused and what it leads to stays as it was.
TEST_F(SaxWriterTest, LinksAreWrittenThroughOnlyToAnEarlierDocument) {
    // Each case gives the target's content and whether the writer may write through the link to
    // it.
    const struct {
        const char* what;
        std::string target;
        bool written;
    } cases[] = {
        {"earlier document", std::string(kDeclaration) + "<ROOT><A/></ROOT>\n", true},
        {"marks, comments and a document type before the root",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- made by hand -->\n<!DOCTYPE ROOT>\n<ROOT\n  K=\"v\"/>", true},
        {"another root", std::string(kDeclaration) + "<OTHER/>", false},
        {"a root the name is the start of", "<ROOTS/>", false},
        {"an audio file", std::string("ID3\x03\0\0\0\0\0\x0A<ROOT>", 16), false},
        {"text before the root", "ROOT <ROOT/>", false},
        {"an unclosed comment", "<!-- <ROOT/>", false},
        {"an empty file", "", false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered files per case, so cases do not share a target or a link.
        const fs::path target = folder_ / ("target" + std::to_string(++round) + ".bin");
        const fs::path link = folder_ / ("out" + std::to_string(round) + ".svl");
        writeFile(target, c.target);
        // A relative link target, resolved inside the folder.
        fs::create_symlink(target.filename(), link);
        TestNode root(u"ROOT");
        root.child(u"NEW");
        // The link survives every case; only the target's bytes change, and only when written.
        EXPECT_EQ(writeSaxDocument(nameOf(link), root), c.written);
        EXPECT_TRUE(fs::is_symlink(link));
        const std::string now = readFile(target);
        if (c.written) EXPECT_EQ(now, std::string(kDeclaration) + "<ROOT><NEW></NEW>\n</ROOT>\n");
        else EXPECT_EQ(now, c.target);
    }
    // A chain of links resolves to its last file.
    const fs::path chained = folder_ / "chained.svl";
    // This link leads to out1.svl and so to target1.bin, which now holds the ROOT document from
    // the first case, so the write goes through.
    fs::create_symlink("out1.svl", chained);
    TestNode root(u"ROOT");
    EXPECT_TRUE(writeSaxDocument(nameOf(chained), root));
    // A plain file in the document's place is the user's to replace.
    writeFile(folder_ / "plain.svl", "not a document");
    // A regular file with other content is replaced.
    EXPECT_TRUE(writeSaxDocument(nameOf(folder_ / "plain.svl"), root));
}

// A short write in the middle of the document (the file-size limit stands in
// for a full disk): false, and the previous collection is as it was.
TEST_F(SaxWriterTest, FailedWriteKeepsThePreviousFile) {
    const fs::path file = folder_ / "out.svl";
    writeFile(file, "previous collection");
    // Large enough to run past the 1 MiB file-size limit set below.
    BulkNode root(100000);   // several MiB

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered, so the old limits can be restored right after the write.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = writeSaxDocument(nameOf(file), root);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(file), "previous collection");
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});

    // Without the limit the same document replaces it.
    ASSERT_TRUE(writeSaxDocument(nameOf(file), root));
    const std::string bytes = readFile(file);
    // The same document is larger than the limit, so the limit did stop it partway.
    EXPECT_GT(bytes.size(), 1u << 20);
    EXPECT_EQ(bytes.compare(0, sizeof kDeclaration - 1, kDeclaration), 0);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "</BULK>\n");
}

TEST_F(SaxWriterTest, NodeExceptionPassesAndKeepsThePreviousFile) {
    const fs::path file = folder_ / "out.svl";
    writeFile(file, "previous collection");
    ThrowingNode root;
    // The node's exception passes out of writeSaxDocument, and the partly written output is not
    // left in the folder.
    EXPECT_THROW(writeSaxDocument(nameOf(file), root), std::runtime_error);
    EXPECT_EQ(readFile(file), "previous collection");
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});
}

TEST_F(SaxWriterTest, XercesNotStartedGivesFalse) {
    const fs::path file = folder_ / "out.svl";
    writeFile(file, "previous collection");
    TestNode root(u"ROOT");
    // Stops Xerces just for this write and starts it again before the checks, so later tests have
    // it running.
    HV::XML::Exit_XML();
    const bool written = writeSaxDocument(nameOf(file), root);
    HV::XML::Init_XML(HV::XML::kXmlVersion, HV::XML::kXmlBuild);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(file), "previous collection");
    EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"out.svl"});
}

// A read node that reports its deletion.
class TrackedReadNode : public SaxNodeRead {
public:
    // The flag is set from the destructor, so the test can see when the node is deleted.
    explicit TrackedReadNode(bool& deleted) : deleted_(deleted) {}
    ~TrackedReadNode() override { deleted_ = true; }
    const WString& elementName() const override { return name_; }
    void readAttributes(SaxNodeAttributes&) override {}

private:
    bool& deleted_;
    WString name_ = u"T";
};

TEST(SaxReadNodes, DefaultsAndDummyNode) {
    bool deleted = false;
    SaxNodeRead* node = new TrackedReadNode(deleted);
    // The default createChild gives no child.
    EXPECT_EQ(node->createChild(u"ANY"), nullptr);
    // After release the node must not be used again; the flag shows it was deleted.
    node->release();   // through endElement, which deletes
    EXPECT_TRUE(deleted);

    // A dummy node keeps the name it was given and makes dummy children under any name, so unknown
    // parts of a document can be read and skipped.
    SaxNodeRead* dummy = new SaxSerializationHelper::SaxDummyReadNode(u"UNKNOWN");
    EXPECT_EQ(dummy->elementName(), u"UNKNOWN");
    SaxNodeAttrsImplVector attributes;
    attributes.setAttribute(u"A", u"1");
    dummy->readAttributes(attributes);
    SaxNodeRead* child = dummy->createChild(u"INNER");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->elementName(), u"INNER");
    SaxNodeRead* grandchild = child->createChild(u"DEEPER");
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(grandchild->elementName(), u"DEEPER");
    grandchild->endElement();
    child->release();
    // Each node is ended once, so the leak checker finds nothing left.
    dummy->endElement();   // the leak checker sees anything not deleted
}

}  // namespace
