// The collection-file writer over a large collection: one document of
// 100,000 elements with 10 attributes each (texts, integers, doubles and a
// Base64 id, as track entries have them), written into a file in a private
// temporary folder through the safe replacement.
//
//   bench_xmlwriter
#include <benchmark/benchmark.h>


#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

#include "BenchCollectionFile.h"
#include "collection-file/SaxSerializationHelper.h"
#include "platform/Text.h"
#include "xml/XmlConversions.h"

namespace {

using HV::KRN::WString;

constexpr int kElements = 100000;

class EntryNode : public SaxNodeWrite {
public:
    EntryNode() {
        std::uint8_t id[24];
        // The 24 bytes are built once per node, so every entry writes the same AUDIO_ID text and
        // the Base64 conversion stays out of the timed loop.
        for (int i = 0; i < 24; ++i) id[i] = static_cast<std::uint8_t>(i * 53 + 7);
        HV::XML::binaryToText(id_, id, sizeof id);
    }
    const WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override {
        // One buffer serves every numeric attribute: each conversion overwrites it before the
        // matching setAttribute call.
        HV::XML::TextValue value;
        attributes.setAttribute(u"TITLE", u"Some Track Title (Extended Mix) & \"More\"");
        attributes.setAttribute(u"ARTIST", u"An Artist feat. Somebody Else");
        attributes.setAttribute(u"FILE", u"\\home\\dj\\Music\\Album\\01 Some Track Title.mp3");
        HV::XML::intToText(value, index);
        attributes.setAttribute(u"INDEX", value);
        HV::XML::intToText(value, 2018);
        attributes.setAttribute(u"YEAR", value);
        // The values follow the index, so entries differ; index 1000 gives BPM 121.0 and START
        // 100.0.
        HV::XML::doubleToText(value, 120.0 + index * 0.001);
        attributes.setAttribute(u"BPM", value);
        HV::XML::doubleToText(value, index * 0.1);
        attributes.setAttribute(u"START", value);
        // GAIN repeats every 100 entries: index 250 gives -7.25 + 50 × 0.01 = -6.75.
        HV::XML::floatToText(value, -7.25f + static_cast<float>(index % 100) * 0.01f);
        attributes.setAttribute(u"GAIN", value);
        attributes.setAttribute(u"GENRE", u"House\tDeep");
        attributes.setAttribute(u"AUDIO_ID", id_);
    }
    int index = 0;

private:
    WString name_ = u"ENTRY";
    WString id_;
};

class RootNode : public SaxNodeWrite {
public:
    const WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override {
        attributes.setAttribute(u"VERSION", u"14");
    }
    // A single EntryNode is written kElements times and only its index changes, so building the
    // entries allocates nothing per element.
    void writeChildren(SaxWriter& writer) override {
        for (int i = 0; i < kElements; ++i) {
            entry_.index = i;
            writer.write(entry_);
        }
    }

private:
    WString name_ = u"COLLECTION";
    EntryNode entry_;
};

// Xerces, the collection file type and the target, once for the process;
// the private folder goes when the process ends.
const HV::KRN::FileName& targetFile() {
    // A function-local static, so setup happens on the first call only and every repetition writes
    // over the same target.
    static const HV::KRN::FileName file = benchcollectionfile::startAndMakeTarget(u"bench.svl");
    return file;
}

void BM_WriteCollection(benchmark::State& state) {
    const HV::KRN::FileName& file = targetFile();
    RootNode root;
    for (auto _ : state) {
        // Each iteration writes the whole document again; on the first failed write the run is
        // marked as an error and the loop stops.
        if (!writeSaxDocument(file, root)) {
            state.SkipWithError("write failed");
            break;
        }
    }

    struct stat st {};
    // The size is taken once, after the loop, from the last write; the output is fixed, so
    // iterations × size gives the bytes written.
    if (::stat(HV::PAL::toNative(file.path()).c_str(), &st) == 0) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * st.st_size);
        state.counters["file_bytes"] = static_cast<double>(st.st_size);
    }
    state.counters["elements"] = kElements;
}

// Wall-clock time is measured because the write includes file I/O, and each run lasts at least
// three seconds.
BENCHMARK(BM_WriteCollection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
