// Shared pieces of the collection-file tests: a writer that records the
// element tree a node writes (names, attributes as the attribute list keeps
// them, children), a collection manager fixture with the registry, and a
// reader of written files through Python's own XML parser.
//
// Xerces and the "svl" file type are started for the whole test program by
// the environment in SaxWriterTest.cpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ModelTest.h"
#include "collection-file/SaxSerializationHelper.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "platform/Text.h"

namespace svltest {

using HV::KRN::WString;

inline std::string utf8(const WString& text) { return HV::PAL::utf16ToUtf8(text); }

// A file of tests/collection-file/data, as a native path.
inline std::string dataFile(const char* name) {
    return (std::filesystem::path(__FILE__).parent_path() / "data" / name).string();
}

struct Element {
    WString name;
    std::vector<std::pair<WString, WString>> attributes;
    std::vector<Element> children;

    // The first attribute of that name.
    std::optional<WString> attribute(const WString& attributeName) const {
        for (const auto& a : attributes)
            if (a.first == attributeName) return a.second;
        return std::nullopt;
    }
    std::vector<WString> attributeNames() const {
        std::vector<WString> names;
        for (const auto& a : attributes) names.push_back(a.first);
        return names;
    }
    const Element* child(const WString& childName) const {
        for (const Element& c : children)
            if (c.name == childName) return &c;
        return nullptr;
    }
    std::vector<WString> childNames() const {
        std::vector<WString> names;
        for (const Element& c : children) names.push_back(c.name);
        return names;
    }
};

// Writes nodes into memory the way the file writer walks them: attributes,
// then children depth first.
class RecordingWriter : public SaxWriter {
public:
    void write(SaxNodeWrite& node) override {
        SaxSerializationHelper::SaxNodeAttrsImplVector list;
        node.writeAttributes(list);
        Element element;
        element.name = node.elementName();
        for (XMLSize_t i = 0; i < list.getLength(); ++i) element.attributes.emplace_back(list.getName(i), list.getValue(i));
        std::vector<Element>& siblings = open_.empty() ? top_ : open_.back()->children;
        siblings.push_back(std::move(element));
        open_.push_back(&siblings.back());
        node.writeChildren(*this);
        open_.pop_back();
    }
    // The elements written at the top, in order.
    const std::vector<Element>& top() const { return top_; }

private:
    std::vector<Element> top_;
    std::vector<Element*> open_;
};

// Writes node alone and gives its element.
inline Element record(SaxNodeWrite& node) {
    RecordingWriter writer;
    writer.write(node);
    return writer.top().at(0);
}

// Records every progress report: (phase, percent).
class ProgressListener : public HV::DB::ContentCollectionListener {
public:
    void progressChanged(std::int32_t phase, float percent) override { reports.emplace_back(phase, percent); }
    void entriesChanged(const HV::DB::ChangedKeys&) override {}
    void listsChanged(const HV::DB::ChangedPaths&) override {}
    std::vector<std::pair<std::int32_t, float>> reports;
};

// A collection manager on the registry of ModelTest; tracks added through
// it are stored copies, as the importer's are.
class ManagerTest : public HV::DB::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        manager = HV::DB::ContentCollectionMgr::create();
        // The stored copies keep the dates the tests give them.
        manager->setStampImportDate(false);
    }
    void TearDown() override {
        manager->clearAll();
        manager->reset(false);
        manager.reset();
        ModelTest::TearDown();
    }

    // The stored copy of track (added first).
    HV::DB::ContentEntryTrackRef add(const HV::DB::ContentEntryTrackRef& track) {
        EXPECT_TRUE(manager->addEntry(track));
        return HV::DB::ContentEntryTrack::fromEntry(manager->collection().findEntry(track->getLocationIndex()));
    }
    // A playlist item for the stored entry of key.
    void append(const HV::DB::ContentListRef& list, std::uint32_t key) {
        ASSERT_GE(list->insertEntry(manager->getEntry(key), -1, false, false, false, nullptr, 0), 0);
    }

    // The program's name of a file in the scratch folder, with its type.
    HV::KRN::FileName fileIn(const std::string& relative) const {
        HV::KRN::FileName name(folder.path(relative));
        HV::KRN::FileName::updateFileType(name);
        return name;
    }

    HV::DB::ContentCollectionMgrRef manager;
    scratch::Folder folder;
};

// Parses the file with Python's XML parser (a parser we did not write) and
// lists every attribute in document order, one line each:
// "<element path> <attribute>=<value>", the value with Python's string
// escapes for control characters. Any parse error fails the command.
inline command::Result parseWithPython(const std::string& nativePath) {
    static const char kScript[] =
        "import sys, xml.dom.minidom\n"
        "doc = xml.dom.minidom.parse(sys.argv[1])\n"
        "out = []\n"
        "def walk(node, path):\n"
        "    path = path + '/' + node.tagName\n"
        "    for i in range(node.attributes.length):\n"
        "        a = node.attributes.item(i)\n"
        "        out.append(path + ' ' + a.name + '=' + repr(a.value)[1:-1])\n"
        "    for c in node.childNodes:\n"
        "        if c.nodeType == c.ELEMENT_NODE: walk(c, path)\n"
        "        elif c.nodeType == c.TEXT_NODE and c.data.strip(): raise SystemExit('text between tags')\n"
        "walk(doc.documentElement, '')\n"
        "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode('utf-8'))\n";
    scratch::Folder scripts;
    scratch::writeBytes(scripts.native("list.py"), std::string(kScript));
    return command::run("/usr/bin/python3 " + command::quote(scripts.native("list.py")) + " " +
                        command::quote(nativePath) + " 2>&1");
}

}  // namespace svltest
