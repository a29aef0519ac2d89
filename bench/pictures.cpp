// Cover-art work per stored picture: decoding a 1000 x 1000 JPEG and PNG with
// the picture loaders, and resampling the decoded picture to the three
// thumbnails (186 x 125 mode 0, 56 x 56 mode 2, 75 x 75 mode 6, in the order
// the store makes them). BM_DecodeJpegTurboFloor decodes the same JPEG bytes
// with TurboJPEG straight to BGRA: no decoder does it faster on this machine,
// so it is the floor for BM_DecodeJpeg.
//
// The pictures are encoded in memory at start-up: a smooth colour pattern,
// RGB, JPEG at quality 90 with the encoder's default 4:2:0 sampling.
//
// bench/pillow_resize.py times Pillow's LANCZOS resize of the same cover to
// the same three sizes, the figure to compare BM_ResizeToCoverArtSizes with.
//
// BM_StorePicture hands the JPEG to the cover-art store, as a tag read does
// with an embedded picture: "repeat 0" gives it bytes it has not seen (the
// same cover behind a comment segment that changes every time, so the
// picture, its id and its files stay those of one cover), "repeat 1" the same
// bytes again, as the tracks of one album carry them.
//
//   bench_pictures --benchmark_filter=Decode
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "coverart/ImageResize.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "platform/Text.h"
#include "vui/Picture.h"

namespace {

using HV::VUI::Picture;
using namespace HV::DB;
using Bytes = HV::VUI::Fixtures::Bytes;

constexpr int kSide = 1000;
constexpr int kJpegQuality = 90;
constexpr double kMinTime = 0.2;  // seconds per benchmark: the whole run stays short

struct CoverArtSize {
    std::int32_t width;
    std::int32_t height;
    std::uint8_t mode;
};

// In the store's order: variant 0, variant 2, variant 1.
constexpr CoverArtSize kCoverArtSizes[] = {
    {186, 125, 0},
    {56, 56, kImageResizeCanvas},
    {75, 75, kImageResizeCanvas | kImageResizeFullWidth},
};

// RGB rows: gradients across and down with a slow ripple, no edges.
Bytes makePattern() {
    Bytes rgb(static_cast<std::size_t>(kSide) * kSide * 3);
    std::size_t at = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double ripple = std::sin((x + 2 * y) * 0.01) * 0.5 + 0.5;
            rgb[at++] = static_cast<std::uint8_t>(x * 255 / (kSide - 1));
            rgb[at++] = static_cast<std::uint8_t>(y * 255 / (kSide - 1));
            rgb[at++] = static_cast<std::uint8_t>(std::lround(ripple * 255.0));
        }
    }
    return rgb;
}

// The test fixtures' encoders make the pictures.

Bytes encodePng(const Bytes& rgb) {
    HV::VUI::Fixtures::PngImage image;
    image.width = kSide;
    image.height = kSide;
    image.rows = rgb;
    return HV::VUI::Fixtures::encodePng(image);
}

Bytes encodeJpeg(const Bytes& rgb) {
    HV::VUI::Fixtures::JpegImage image;
    image.width = kSide;
    image.height = kSide;
    image.pixels = rgb;
    image.quality = kJpegQuality;
    image.subsampled = true;
    return HV::VUI::Fixtures::encodeJpeg(image);
}

// ---------------------------------------------------------------------------
// A memory stream reading the caller's bytes, as a loader is handed them.
bool openOver(HV::KRN::MemoryStream& stream, Bytes& bytes) {
    return stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, bytes.data(),
                                             static_cast<std::uint32_t>(bytes.size()));
}

struct Fixture {
    Bytes jpeg;
    Bytes png;
    Picture decoded;  // the JPEG through loadJPEG: the resampler's source
    std::string error;
};

Fixture* makeFixture() {
    auto* fixture = new Fixture;
    const Bytes rgb = makePattern();
    fixture->jpeg = encodeJpeg(rgb);
    fixture->png = encodePng(rgb);
    if (fixture->jpeg.empty() || fixture->png.empty()) {
        fixture->error = "cannot encode the test pictures";
        return fixture;
    }
    HV::KRN::MemoryStream stream;
    if (!openOver(stream, fixture->jpeg) || !fixture->decoded.loadJPEG(stream, false) ||
        fixture->decoded.width() != kSide || fixture->decoded.height() != kSide) {
        fixture->error = "loadJPEG refused the test picture";
    }
    return fixture;
}

// Made on first use and kept for the run.
Fixture& fixture() {
    static Fixture* const instance = makeFixture();
    return *instance;
}

bool ready(benchmark::State& state) {
    if (!fixture().error.empty()) {
        state.SkipWithError(fixture().error.c_str());
        return false;
    }
    return true;
}

void setDecodeCounters(benchmark::State& state, const Bytes& encoded) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
    // Items are pixels: items/s reads as pixels per second.
    state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
    state.counters["encodedKiB"] = static_cast<double>(encoded.size()) / 1024.0;
}

// reuse 0: a new picture per decode, as the store does; reuse 1: one picture
// kept across decodes, so the block is allocated and zero-filled once.
void BM_DecodeJpeg(benchmark::State& state) {
    if (!ready(state)) return;
    Bytes& bytes = fixture().jpeg;
    const bool reuse = state.range(0) != 0;
    Picture kept;
    for (auto _ : state) {
        HV::KRN::MemoryStream stream;
        Picture fresh;
        Picture& picture = reuse ? kept : fresh;
        if (!openOver(stream, bytes) || !picture.loadJPEG(stream, false)) {
            state.SkipWithError("loadJPEG failed");
            break;
        }
        benchmark::DoNotOptimize(picture.pixels());
        benchmark::ClobberMemory();
    }
    setDecodeCounters(state, bytes);
}
BENCHMARK(BM_DecodeJpeg)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

// TurboJPEG's own decode of the same bytes to BGRA (the loaders' pixel
// layout) with its default accurate DCT and smooth upsampling, as libjpeg's
// defaults in loadJPEG; the handle and output buffer are made once.
void BM_DecodeJpegTurboFloor(benchmark::State& state) {
    if (!ready(state)) return;
    Bytes& bytes = fixture().jpeg;
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) {
        state.SkipWithError("tjInitDecompress failed");
        return;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kSide) * kSide * 4);
    const auto size = static_cast<unsigned long>(bytes.size());

    // Same output as loadJPEG, or the comparison is not like for like.
    if (tjDecompress2(handle, bytes.data(), size, out.data(), kSide, 0, kSide, TJPF_BGRA, 0) != 0) {
        state.SkipWithError(tjGetErrorStr2(handle));
        tjDestroy(handle);
        return;
    }
    int maxDifference = 0;
    const auto* ours = reinterpret_cast<const std::uint8_t*>(fixture().decoded.pixels());
    for (std::size_t i = 0; i < out.size(); ++i) {
        maxDifference = std::max(maxDifference, std::abs(int{out[i]} - int{ours[i]}));
    }

    for (auto _ : state) {
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(handle, bytes.data(), size, &width, &height, &subsampling, &colourspace) != 0 ||
            width != kSide || height != kSide ||
            tjDecompress2(handle, bytes.data(), size, out.data(), width, 0, height, TJPF_BGRA, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
    setDecodeCounters(state, bytes);
    state.counters["maxDiffVsLoadJPEG"] = maxDifference;
}
BENCHMARK(BM_DecodeJpegTurboFloor)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

void BM_DecodePng(benchmark::State& state) {
    if (!ready(state)) return;
    Bytes& bytes = fixture().png;
    for (auto _ : state) {
        HV::KRN::MemoryStream stream;
        Picture picture;
        if (!openOver(stream, bytes) || !picture.loadPNG(stream, false) || picture.width() != kSide ||
            picture.height() != kSide) {
            state.SkipWithError("loadPNG failed");
            break;
        }
        benchmark::DoNotOptimize(picture.pixels());
        benchmark::ClobberMemory();
    }
    setDecodeCounters(state, bytes);
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

bool resizeOne(benchmark::State& state, const ImageResizeEngine& engine, const CoverArtSize& size) {
    std::unique_ptr<Picture> thumbnail = engine.resize(&fixture().decoded, size.width, size.height, size.mode);
    if (!thumbnail) {
        state.SkipWithError("resize failed");
        return false;
    }
    benchmark::DoNotOptimize(thumbnail->pixels());
    return true;
}

// The instruction set argument: 0 the best the processor has (what the
// program uses), 1 the base set every x86-64 processor has, 2 the 256-bit
// AVX passes, 3 the 512-bit ones. Each gives the same bytes.
constexpr ImageResizeEngine::EInstructions kInstructionSets[] = {
    ImageResizeEngine::EInstructions::kBase, ImageResizeEngine::EInstructions::kBase,
    ImageResizeEngine::EInstructions::kAvx, ImageResizeEngine::EInstructions::kAvx512};

// Makes the set of the argument current for the scope, the best one again
// at its end; false (the benchmark skipped) when the processor lacks it.
class InstructionsScope {
public:
    InstructionsScope(benchmark::State& state, std::int64_t argument) {
        const auto set = argument == 0 ? ImageResizeEngine::bestInstructions()
                                       : kInstructionSets[static_cast<std::size_t>(argument)];
        ok_ = ImageResizeEngine::useInstructions(set);
        if (!ok_) state.SkipWithError("instruction set not available");
    }
    ~InstructionsScope() { ImageResizeEngine::useInstructions(ImageResizeEngine::bestInstructions()); }
    InstructionsScope(const InstructionsScope&) = delete;
    InstructionsScope& operator=(const InstructionsScope&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// The three thumbnails of one picture, filter and engine made per picture as
// the store made them when it made all three at once. Items are thumbnails.
void BM_ResizeToCoverArtSizes(benchmark::State& state) {
    if (!ready(state)) return;
    const InstructionsScope instructions(state, state.range(0));
    if (!instructions.ok()) return;
    for (auto _ : state) {
        const Lanczos3ImageProcessingFilter filter;
        const ImageResizeEngine engine(filter);
        bool ok = true;
        for (const CoverArtSize& size : kCoverArtSizes) {
            if (!(ok = resizeOne(state, engine, size))) break;
        }
        if (!ok) break;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kCoverArtSizes)));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kCoverArtSizes)) *
                            std::int64_t{kSide} * kSide * 4);
}
BENCHMARK(BM_ResizeToCoverArtSizes)->ArgName("set")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

// One thumbnail at a time: size 0 is 186 x 125 (mode 0, the one a stored
// picture makes), 1 is 56 x 56 (mode 2), 2 is 75 x 75 (mode 6); set as above.
void BM_ResizeToCoverArtSize(benchmark::State& state) {
    if (!ready(state)) return;
    const CoverArtSize& size = kCoverArtSizes[state.range(0)];
    const InstructionsScope instructions(state, state.range(1));
    if (!instructions.ok()) return;
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    for (auto _ : state) {
        if (!resizeOne(state, engine, size)) break;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " +
                   std::to_string(size.mode));
}
BENCHMARK(BM_ResizeToCoverArtSize)
    ->ArgNames({"size", "set"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinTime);

// The JPEG with a comment segment right after its start marker whose text
// is the number: other bytes, the same picture.
Bytes withComment(const Bytes& jpeg, std::uint32_t number) {
    const std::string text = "cover " + std::to_string(number);
    const std::size_t length = text.size() + 2;
    Bytes bytes;
    bytes.reserve(jpeg.size() + length + 2);
    bytes.push_back(jpeg[0]);
    bytes.push_back(jpeg[1]);
    for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0xFE}, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length)}) {
        bytes.push_back(b);
    }
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    std::copy(jpeg.begin() + 2, jpeg.end(), std::back_inserter(bytes));
    return bytes;
}

// The store writes its files under the program's working-file type, which
// start-up registers; registered once for the run here.
void registerWorkingFileType() {
    static const bool registered = [] {
        HV::KRN::FileTypeRegistry::init();
        const HV::KRN::RegistrationMark mark = HV::KRN::FileTypeRegistry::beginRegistration();
        HV::KRN::FileType* type = HV::KRN::FileTypeRegistry::addType(u"Working File", u"Working Files", u"work", 0);
        HV::KRN::FileTypeRegistry::endRegistration(mark);
        HV::DB::AnalysisFileStore::setSideFileType(type);
        return true;
    }();
    (void)registered;
}

// A store over a scratch working folder, as the program sets it up.
void BM_StorePicture(benchmark::State& state) {
    if (!ready(state)) return;
    const bool repeat = state.range(0) != 0;
    registerWorkingFileType();
    scratch::Folder root;
    HV::DB::CoverArtManager::destroy();
    HV::DB::CoverArtManager* const store = HV::DB::CoverArtManager::create();
    if (!store->init(HV::KRN::FileName(HV::PAL::fromNative(root.root() + "/")))) {
        state.SkipWithError("the store does not start");
        return;
    }
    const Bytes same = withComment(fixture().jpeg, 0);
    std::uint32_t number = 0;
    HV::KRN::WString first;
    for (auto _ : state) {
        // A copy of 50 KiB: nothing beside a decode.
        const Bytes bytes = repeat ? same : withComment(fixture().jpeg, ++number);
        HV::KRN::WString id;
        if (!store->storePicture(id, bytes.data(), bytes.size()) || (!first.empty() && id != first)) {
            state.SkipWithError("storePicture failed or gave another id");
            break;
        }
        if (first.empty()) first = id;
    }
    HV::DB::CoverArtManager::destroy();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StorePicture)->ArgName("repeat")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

}  // namespace
