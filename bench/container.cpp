// The SOLM container of a typical track: 30 fields set, 16 cue points and
// loops, a 4 KiB analysis block (the Stripes side file of its audio id) and
// a 30 KiB picture (a 186 x 41 main thumbnail of a wide cover).
//
// BM_Encode writes the container into a growable memory block, as a carrier
// does; BM_Decode reads it into a new track, as a carrier reads into a copy.
// Arg 1 takes the analysis block along (the side file is read on encode and
// written on decode, in a private temporary folder); arg 0 leaves it out, as
// the carriers write. items/s is containers per second.
//
// BM_Base91Encode/Decode and BM_Base64Encode/Decode code the same bytes (the
// container with analysis); bytes/s counts the binary side, so the two text
// forms compare directly.
//
//   bench_container
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "platform/Text.h"
#include "solm/Base91.h"
#include "solm/MetadataContainer.h"
#include "vui/Picture.h"
#include "xml/Base64.h"

namespace {

using namespace HV::DB;
using HV::KRN::FileName;
using HV::KRN::MemoryStream;
using HV::KRN::WString;
using Bytes = std::vector<std::uint8_t>;

// kCues cue points, one in four a loop, and kAnalysisBytes bytes of analysis data written as the
// side file.
constexpr int kCues = 16;
constexpr std::size_t kAnalysisBytes = 4096;
// Fits 186 x 125 as 186 x 41: 30,504 bytes of pixels.
constexpr int kCoverWidth = 1860;
constexpr int kCoverHeight = 410;

// An empty track with file size 10 * 1024. Both the fixture's track and every decode target start
// from it.
ContentEntryTrackRef newTrack() {
    ContentEntryTrackRef track =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr));
    track->setFileSize(10 * 1024);
    return track;
}

// Set-up shared by every benchmark in this file. It holds a temporary folder with the Stripes
// folder and the picture store, one filled track, and that track's container with analysis. Set-up
// stops at the first failure and keeps the reason in error, which ready() turns into a skipped
// benchmark.
struct Fixture {
    std::string folder;
    CoverArtManager* store = nullptr;
    ContentEntryTrackRef track;
    Bytes withAnalysis;
    std::string error;

    Fixture() {
        // mkdtemp replaces the six X in place, so afterwards pattern holds the path of the folder
        // it created.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/mf-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "mkdtemp failed";
            return;
        }
        folder = pattern;
        // The path registry, metadata schema and file types come up before either store is used.
        // The type registered here is the one the analysis store gives its side files.
        PathRegistry::instance().init();
        buildMetadataSchema();
        HV::KRN::FileTypeRegistry::init();
        const HV::KRN::RegistrationMark mark = HV::KRN::FileTypeRegistry::beginRegistration();
        HV::KRN::FileType* type = HV::KRN::FileTypeRegistry::addType(u"Working File", u"Working Files", u"work", 0);
        HV::KRN::FileTypeRegistry::endRegistration(mark);
        AnalysisFileStore::setSideFileType(type);
        // The root is the native folder in the library's backslash form, with a trailing
        // separator.
        const FileName root(HV::PAL::fromNative(folder) + u"\\");
        store = CoverArtManager::create();
        // Both stores live under the same root, so removing folder at exit takes their files
        // along.
        if (!AnalysisFileStore::createStripesFolder(root) || !store->init(root)) {
            error = "cannot set up the working folders";
            return;
        }

        track = newTrack();
        // Seventeen text fields here and thirteen number and date fields below; the cover art id
        // is added once the picture is stored.
        const WString texts[] = {u"A Title", u"An Artist", u"An Album", u"House", u"A Label", u"A comment",
                                 u"la la la", u"****", u"A Remixer", u"A Producer", u"Extended Mix", u"CAT-001",
                                 u"A Composer", u"A Group", u"Am", u"Deep House", u"USABC1234567"};
        track->setTitle(texts[0]);
        track->setArtist(texts[1]);
        track->setAlbum(texts[2]);
        track->setGenre(texts[3]);
        track->setLabel(texts[4]);
        track->setComment(texts[5]);
        track->setLyrics(texts[6]);
        track->setRating(texts[7]);
        track->setRemixer(texts[8]);
        track->setProducer(texts[9]);
        track->setMix(texts[10]);
        track->setCatalogNo(texts[11]);
        track->setComposer(texts[12]);
        track->setGrouping(texts[13]);
        track->setKey(texts[14]);
        track->setSubgenre(texts[15]);
        track->setIsrc(texts[16]);
        track->setPeakDb(-0.3f);
        track->setPerceivedDb(-8.5f);
        track->setBpmTransientCoherence(0.9f);
        track->setBpm(124.0f);
        track->setBpmQuality(1.0f);
        track->setBitrate(320000);
        track->setPlaytime(412);
        track->setRanking(204);
        track->setTrackNumber(4);
        track->setOfTracks(11);
        track->setColor(2);
        track->setImportDate(2010, 5, 3);
        track->setReleaseDate(2009, 11, 20);
        // Names run from "Cue A" to "Cue P", and starts are 7.5 apart. For example, i = 5 starts
        // at 37.5. Cues 3, 7, 11 and 15 are loops of length 4.0.
        for (int i = 0; i < kCues; ++i) {
            ContentEntryTrackCue cue;
            cue.setName(u"Cue " + WString(1, static_cast<char16_t>(u'A' + i)));
            cue.setType(i % 4 == 3 ? ContentEntryTrackCue::kTypeLoop : ContentEntryTrackCue::kTypeCue);
            cue.setStart(7.5 * i);
            cue.setLength(i % 4 == 3 ? 4.0 : 0.0);
            track->insertCue(cue, true);
        }
        AudioId id{};
        // writeStripes files the analysis block under this audio id, so the id and the block
        // belong together.
        for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 13 + 1);
        track->setAudioId(id);
        StripeData stripes(kAnalysisBytes);
        // Bytes follow i * 7 cut to eight bits, so the block is not one repeated value.
        for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint8_t>(i * 7);
        if (!AnalysisFileStore::writeStripes(stripes, id)) {
            error = "cannot write the analysis block";
            return;
        }

        HV::VUI::Picture cover;
        cover.setSize(kCoverWidth, kCoverHeight, true);
        // The top byte is always 0xFF. The next byte rises with x, the one after with y, and the
        // lowest is x XOR y. For example, (930, 205) gives 127, 127 and 0x6F.
        for (int y = 0; y < kCoverHeight; ++y) {
            for (int x = 0; x < kCoverWidth; ++x) {
                *cover.pixelAddress(x, y) = 0xFF000000u | static_cast<std::uint32_t>(x * 255 / kCoverWidth) << 16 |
                                            static_cast<std::uint32_t>(y * 255 / kCoverHeight) << 8 |
                                            static_cast<std::uint32_t>((x ^ y) & 0xFF);
            }
        }
        WString coverId;
        // resizeImage stores the scaled picture and fills coverId. The track keeps only that id,
        // and coding() passes store along with it.
        if (!store->resizeImage(cover, coverId)) {
            error = "cannot store the picture";
            return;
        }
        track->setCoverArtId(coverId);
        // Suppression 0 is the same as arg 1, so the analysis block is kept. These bytes feed all
        // four text-coding benchmarks, and an empty result marks a failed write.
        withAnalysis = encode(0);
        if (withAnalysis.empty()) error = "the container was not written";
    }

    MetadataCoding coding(std::uint32_t suppression) const { return MetadataCoding{suppression, store}; }

    // Writes into a fresh growable block and returns an empty vector when the write fails.
    Bytes encode(std::uint32_t suppression) const {
        MemoryStream stream;
        stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024);
        if (!MetadataContainer::write(stream, track, coding(suppression))) return {};
        // tell() is the write position after the container, so the copy spans exactly the written
        // bytes.
        return Bytes(stream.memoryStorage().data(), stream.memoryStorage().data() + stream.tell());
    }
};

// The fixture is built on first use, so a failed set-up surfaces as a skipped benchmark. atexit
// needs a capture-free function, so the handler calls fixture() again, which by then just returns
// the built instance.
Fixture& fixture() {
    static Fixture* const instance = [] {
        auto* made = new Fixture;
        // The working folder goes at exit, with the side and thumbnail files.
        std::atexit([] {
            std::error_code ignored;
            // folder stays empty when mkdtemp failed. The error_code overload reports problems
            // instead of throwing during exit.
            if (!fixture().folder.empty()) std::filesystem::remove_all(fixture().folder, ignored);
        });
        return made;
    }();
    return *instance;
}

bool ready(benchmark::State& state) {
    if (!fixture().error.empty()) {
        state.SkipWithError(fixture().error.c_str());
        return false;
    }
    return true;
}

// Arg 1 gives 0, so nothing is suppressed and the analysis is in. Arg 0 gives kSuppressAnalysis.
std::uint32_t suppressionOf(const benchmark::State& state) {
    return state.range(0) != 0 ? 0u : static_cast<std::uint32_t>(kSuppressAnalysis);
}

// One growable block serves every iteration. The block grown in the first run is rewound and
// overwritten, and size keeps the last container length.
void BM_Encode(benchmark::State& state) {
    if (!ready(state)) return;
    const MetadataCoding coding = fixture().coding(suppressionOf(state));
    MemoryStream stream;
    stream.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024);
    std::int32_t size = 0;
    for (auto _ : state) {
        stream.memoryStorage().seek(0, HV::KRN::kSeekFromStart);
        if (!MetadataContainer::write(stream, fixture().track, coding)) {
            state.SkipWithError("write failed");
            break;
        }
        size = stream.tell();
        benchmark::DoNotOptimize(stream.memoryStorage().data());
    }
    // Bytes processed are the iteration count times the last size. For example, a 36,864-byte
    // container shows as containerKiB 36.0.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["containerKiB"] = size / 1024.0;
}
BENCHMARK(BM_Encode)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Each iteration reads into a new empty track through a read-only stream over the same bytes.
void BM_Decode(benchmark::State& state) {
    if (!ready(state)) return;
    const std::uint32_t suppression = suppressionOf(state);
    const MetadataCoding coding = fixture().coding(suppression);
    // The bytes are encoded once, outside the loop, with the same suppression the reads use.
    Bytes bytes = fixture().encode(suppression);
    for (auto _ : state) {
        ContentEntryTrackRef track = newTrack();
        MemoryStream stream;
        // The stream reads bytes in place; bytes lives for the whole function, so the buffer
        // outlasts every stream.
        stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (!MetadataContainer::read(stream, track, coding)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(track.get());
        // Freeing the track and the objects queued for deletion stays out of the timing, so only
        // the read is measured.
        state.PauseTiming();
        track.reset();
        HV::KRN::RefCount::deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["containerKiB"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The container's bytes written into a growable block (input) and a
// growable block for the text (output), as the Xiph comment codec has them.
struct Base91Streams {
    // Holds the container bytes for encoding. In BM_Base91Decode it also receives the decoded
    // bytes.
    MemoryStream input;
    MemoryStream output;
    // One coder state, shared by the encode and decode calls made with these streams.
    Base91State coder;

    explicit Base91Streams(const Bytes& bytes) {
        input.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024);
        output.memoryStorage().openNew(HV::KRN::kStorageModeReadWrite, 1024, 1024);
        input.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
};

void BM_Base91Encode(benchmark::State& state) {
    if (!ready(state)) return;
    const Bytes& bytes = fixture().withAnalysis;
    Base91Streams streams(bytes);
    std::int32_t characters = 0;
    for (auto _ : state) {
        // The coder rewinds its input: put the position back at the end.
        streams.input.memoryStorage().seek(static_cast<std::int32_t>(bytes.size()), HV::KRN::kSeekFromStart);
        // characters keeps the text length of the last run. textPerByte divides it by the binary
        // size; for example, 1,230 characters for 1,000 bytes gives 1.23.
        characters = encodeBase91(streams.input, streams.output, streams.coder);
        benchmark::DoNotOptimize(streams.output.memoryStorage().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["textPerByte"] = static_cast<double>(characters) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_Base91Encode)->Unit(benchmark::kMicrosecond);

// The bytes are encoded once to get the text, which is copied into a string so source reads memory
// the streams do not own. The text is then decoded repeatedly.
void BM_Base91Decode(benchmark::State& state) {
    if (!ready(state)) return;
    const Bytes& bytes = fixture().withAnalysis;
    Base91Streams streams(bytes);
    Base91State& coder = streams.coder;
    // No seek is needed here, since the constructor's write left input at the end of the bytes.
    const std::int32_t characters = encodeBase91(streams.input, streams.output, coder);
    std::string text(reinterpret_cast<const char*>(streams.output.memoryStorage().data()),
                     static_cast<std::size_t>(characters));
    MemoryStream source;
    source.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, text.data(), static_cast<std::uint32_t>(text.size()));
    // The input stream is reused as the decoded side; its original contents play no further part.
    MemoryStream& decoded = streams.input;
    for (auto _ : state) {
        const std::int32_t n = decodeBase91(source, decoded, coder);
        // Each run must return exactly as many bytes as the container had; any other count stops
        // the benchmark.
        if (n != static_cast<std::int32_t>(bytes.size())) {
            state.SkipWithError("decoded size differs");
            break;
        }
        benchmark::DoNotOptimize(decoded.memoryStorage().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Base91Decode)->Unit(benchmark::kMicrosecond);

// encodeBase64 returns a new wide string each iteration, so building the text counts in the
// timing.
void BM_Base64Encode(benchmark::State& state) {
    if (!ready(state)) return;
    const Bytes& bytes = fixture().withAnalysis;
    std::size_t characters = 0;
    for (auto _ : state) {
        const WString text = HV::XML::encodeBase64(bytes.data(), bytes.size());
        characters = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    // Base64 makes four characters of every three bytes, plus padding, so this comes out near
    // 1.33.
    state.counters["textPerByte"] = static_cast<double>(characters) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMicrosecond);

// The text is encoded once outside the loop. out is sized to the container, so the decoder has
// exactly room for the original bytes.
void BM_Base64Decode(benchmark::State& state) {
    if (!ready(state)) return;
    const Bytes& bytes = fixture().withAnalysis;
    const WString text = HV::XML::encodeBase64(bytes.data(), bytes.size());
    Bytes out(bytes.size());
    for (auto _ : state) {
        if (!HV::XML::decodeBase64(text, out.data(), out.size())) {
            state.SkipWithError("Base64 refused its own text");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMicrosecond);

}  // namespace
