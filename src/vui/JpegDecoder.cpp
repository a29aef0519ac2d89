// Picture::loadJPEG through libjpeg (6b interface, with libjpeg-turbo's
// extended output colour spaces) and Little CMS 2.
//
// libjpeg reports errors by longjmp. Each libjpeg call that can fail runs in
// a small function of its own that holds the setjmp and has no C++ objects
// with destructors; buffers, the decompressor and the colour transform are
// owned by the caller, so every failure path releases them.
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "krn/Stream.h"
#include "vui/Picture.h"

namespace HV::VUI {

namespace {

constexpr std::size_t kSourceBufferSize = 512;
// libjpeg's own working memory (whole-image coefficient buffers of
// progressive pictures) is held to this; beyond it the load fails.
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

struct SourceManager {
    jpeg_source_mgr base;
    KRN::Stream* stream;
    JOCTET buffer[kSourceBufferSize];
};

// The whole decoder state, free of constructors and destructors so that a
// longjmp over it is harmless.
struct JpegState {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    SourceManager source;
    bool created;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

// Warnings and traces go nowhere.
void jpegOutputMessage(j_common_ptr) {}

void sourceInit(j_decompress_ptr) {}

// A stream that gives no more bytes ends the decode with a failure.
boolean sourceFill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    const std::uint32_t count = source->stream->read(source->buffer, kSourceBufferSize);
    if (count == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = count;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    const auto wanted = static_cast<unsigned long>(count);
    if (wanted <= source->base.bytes_in_buffer) {
        source->base.next_input_byte += wanted;
        source->base.bytes_in_buffer -= wanted;
        return;
    }
    const unsigned long beyond = wanted - source->base.bytes_in_buffer;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = 0;
    KRN::IStorage* storage = source->stream->storage();
    if (storage == nullptr || beyond > static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max()) ||
        beyond > storage->remaining()) {
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    storage->seek(static_cast<std::int32_t>(beyond), KRN::kSeekFromCurrent);
    if (storage->state() == KRN::kStorageStateError) ERREXIT(cinfo, JERR_INPUT_EOF);
}

void sourceTerm(j_decompress_ptr) {}

bool jpegCreate(JpegState* state, KRN::Stream* stream) {
    std::memset(state, 0, sizeof *state);
    state->cinfo.err = jpeg_std_error(&state->error.base);
    state->error.base.error_exit = &jpegErrorExit;
    state->error.base.output_message = &jpegOutputMessage;
    if (setjmp(state->error.jump)) return false;
    jpeg_create_decompress(&state->cinfo);
    state->created = true;
    state->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    state->source.stream = stream;
    state->source.base.init_source = &sourceInit;
    state->source.base.fill_input_buffer = &sourceFill;
    state->source.base.skip_input_data = &sourceSkip;
    state->source.base.resync_to_restart = &jpeg_resync_to_restart;
    state->source.base.term_source = &sourceTerm;
    state->source.base.next_input_byte = nullptr;
    state->source.base.bytes_in_buffer = 0;
    state->cinfo.src = &state->source.base;
    jpeg_save_markers(&state->cinfo, JPEG_APP0 + 2, 0xFFFF);
    return true;
}

bool jpegReadHeader(JpegState* state) {
    if (setjmp(state->error.jump)) return false;
    return jpeg_read_header(&state->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool jpegStart(JpegState* state) {
    if (setjmp(state->error.jump)) return false;
    return jpeg_start_decompress(&state->cinfo) != FALSE;
}

// Up to `count` lines into rows; how many came in *read. Our source never
// suspends, so a call that yields no line is a failure.
bool jpegReadLines(JpegState* state, JSAMPARRAY rows, JDIMENSION count, JDIMENSION* read) {
    if (setjmp(state->error.jump)) return false;
    *read = jpeg_read_scanlines(&state->cinfo, rows, count);
    return *read != 0;
}

bool jpegFinish(JpegState* state) {
    if (setjmp(state->error.jump)) return false;
    return jpeg_finish_decompress(&state->cinfo) != FALSE;
}

struct JpegDecoder {
    JpegState state;
    ~JpegDecoder() {
        if (state.created) jpeg_destroy_decompress(&state.cinfo);
    }
};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

constexpr std::size_t kIccHeaderSize = 14;  // "ICC_PROFILE\0", sequence, count

// The ICC profile carried in the saved APP2 markers: pieces numbered 1 to
// count, joined in that order. Any inconsistency means no profile (empty).
std::vector<std::uint8_t> assembleIccProfile(jpeg_saved_marker_ptr markers) {
    static const char kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
    const jpeg_saved_marker_ptr none = nullptr;
    jpeg_saved_marker_ptr pieces[256];
    std::fill(pieces, pieces + 256, none);
    unsigned count = 0;
    for (jpeg_saved_marker_ptr marker = markers; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length <= 13 ||
            std::memcmp(marker->data, kTag, sizeof kTag) != 0) {
            continue;
        }
        const unsigned sequence = marker->data[12];
        const unsigned total = marker->data[13];
        if (count == 0) {
            if (total == 0) return {};
            count = total;
        } else if (total != count) {
            return {};
        }
        // Checked for every piece, the first included, before it is used.
        if (sequence == 0 || sequence > count || pieces[sequence] != nullptr) return {};
        pieces[sequence] = marker;
    }
    if (count == 0) return {};
    std::size_t size = 0;
    for (unsigned i = 1; i <= count; ++i) {
        if (pieces[i] == nullptr) return {};
        size += pieces[i]->data_length - kIccHeaderSize;
    }
    std::vector<std::uint8_t> profile;
    profile.reserve(size);
    for (unsigned i = 1; i <= count; ++i) {
        profile.insert(profile.end(), pieces[i]->data + kIccHeaderSize, pieces[i]->data + pieces[i]->data_length);
    }
    return profile;
}

// How decoded lines become the picture's B, G, R, A pixels.
enum class EJpegOutput {
    // libjpeg writes B, G, R and an opaque alpha itself (gray, YCbCr and RGB
    // pictures without a profile): no copy, no per-line colour step.
    kDirectBgra,
    // CMYK or YCCK without a profile: libjpeg gives ink, mixed to RGB here.
    kInk,
    // An ICC profile: Little CMS converts the decoded lines to sRGB.
    kProfile,
};

// Lines decoded per step when the picture's rows are not libjpeg's target:
// enough to make each call worth it, small enough to stay in the cache.
constexpr JDIMENSION kStripLines = 16;

// One ink channel and black to a colour channel: c * k / 255, rounded to the
// nearest, for channels already in the "255 is no ink" form.
inline std::uint8_t mixInk(unsigned colour, unsigned black) {
    return static_cast<std::uint8_t>((colour * black + 127) / 255);
}

// CMYK pixels to opaque B, G, R, A. Inverted ink (the Adobe convention,
// 255 is no ink) mixes as stored: R = C' K' / 255. Plain ink is inverted
// first: R = (255 - C)(255 - K) / 255.
void inkToBgra(const JSAMPLE* in, std::uint8_t* out, std::size_t count, bool inverted) {
    const unsigned flip = inverted ? 0u : 0xFFu;
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const unsigned k = in[3] ^ flip;
        out[0] = mixInk(in[2] ^ flip, k);
        out[1] = mixInk(in[1] ^ flip, k);
        out[2] = mixInk(in[0] ^ flip, k);
        out[3] = 0xFF;
    }
}

bool decodeJpeg(Picture& picture, KRN::Stream& stream, bool clearAlpha) {
    JpegDecoder decoder;
    JpegState* state = &decoder.state;
    if (!jpegCreate(state, &stream)) return false;
    if (!jpegReadHeader(state)) return false;
    jpeg_decompress_struct& cinfo = state->cinfo;

    // Fail before anything large is allocated.
    const std::uint64_t count = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    if (count == 0 || count > Picture::kMaxPixels) return false;

    int space = 0;
    bool iccAllowed = false;
    bool inverted = false;
    J_COLOR_SPACE decodedSpace = JCS_UNKNOWN;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        decodedSpace = JCS_GRAYSCALE;
        space = PT_GRAY;
        break;
    case JCS_RGB:
        decodedSpace = JCS_RGB;
        space = PT_RGB;
        iccAllowed = true;
        break;
    case JCS_YCbCr:
        // The profile of a YCbCr picture is not used: its colours are taken
        // as sRGB.
        decodedSpace = JCS_RGB;
        space = PT_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        decodedSpace = JCS_CMYK;
        space = PT_CMYK;
        iccAllowed = true;
        inverted = cinfo.saw_Adobe_marker != FALSE;
        break;
    default:
        return false;
    }
    const int channels = cinfo.num_components;
    if (channels < 1 || channels > 4) return false;
    const cmsUInt32Number inputFormat = COLORSPACE_SH(space) | FLAVOR_SH(inverted ? 1 : 0) |
                                        CHANNELS_SH(channels) | BYTES_SH(1);

    ProfilePtr inputProfile;
    ProfilePtr sRGBProfile;
    TransformPtr transform;
    std::vector<std::uint8_t> icc;
    if (iccAllowed) icc = assembleIccProfile(cinfo.marker_list);
    EJpegOutput output = EJpegOutput::kDirectBgra;
    if (!icc.empty()) {
        if (icc.size() > std::numeric_limits<cmsUInt32Number>::max()) return false;
        inputProfile.reset(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
        if (!inputProfile) return false;
        if (cmsGetColorSpace(inputProfile.get()) != _cmsICCcolorSpace(space)) return false;
        sRGBProfile.reset(cmsCreate_sRGBProfile());
        if (!sRGBProfile) return false;
        transform.reset(cmsCreateTransform(inputProfile.get(), inputFormat, sRGBProfile.get(), TYPE_BGRA_8,
                                           INTENT_PERCEPTUAL, 0));
        if (!transform) return false;
        output = EJpegOutput::kProfile;
        cinfo.out_color_space = decodedSpace;
    } else if (decodedSpace == JCS_CMYK) {
        output = EJpegOutput::kInk;
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_EXT_BGRA;
    }

    if (!jpegStart(state)) return false;
    const int decodedChannels = output == EJpegOutput::kDirectBgra ? 4 : channels;
    if (cinfo.output_components != decodedChannels) return false;
    const std::uint64_t outputCount = std::uint64_t{cinfo.output_width} * cinfo.output_height;
    if (outputCount == 0 || outputCount > Picture::kMaxPixels) return false;
    const auto width = static_cast<std::int32_t>(cinfo.output_width);
    const auto height = static_cast<std::int32_t>(cinfo.output_height);
    if (!picture.setSize(width, height, true)) return false;
    const std::size_t lineBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(decodedChannels);

    if (output == EJpegOutput::kDirectBgra) {
        // Straight into the picture's rows, as many lines per call as libjpeg
        // has ready.
        std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y) {
            rows[static_cast<std::size_t>(y)] = reinterpret_cast<JSAMPROW>(picture.pixelAddress(0, y));
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION done = cinfo.output_scanline;
            JDIMENSION read = 0;
            if (!jpegReadLines(state, rows.data() + done, cinfo.output_height - done, &read)) return false;
        }
    } else {
        // A strip of decoded lines, converted into the rows it covers.
        const JDIMENSION stripLines = std::min<JDIMENSION>(kStripLines, cinfo.output_height);
        std::vector<JSAMPLE> strip(lineBytes * stripLines);
        JSAMPROW lines[kStripLines];
        for (JDIMENSION i = 0; i < stripLines; ++i) lines[i] = strip.data() + i * lineBytes;
        // The profile's transform writes colour only; alpha stays opaque.
        if (output == EJpegOutput::kProfile) std::memset(picture.pixels(), 0xFF, picture.pixelBytes());
        while (cinfo.output_scanline < cinfo.output_height) {
            const auto firstRow = static_cast<std::int32_t>(cinfo.output_scanline);
            JDIMENSION filled = 0;
            while (filled < stripLines && cinfo.output_scanline < cinfo.output_height) {
                JDIMENSION read = 0;
                if (!jpegReadLines(state, lines + filled, stripLines - filled, &read)) return false;
                filled += read;
            }
            // The picture's rows are contiguous, so a strip is one run of pixels.
            const std::size_t pixels = static_cast<std::size_t>(width) * filled;
            auto* target = reinterpret_cast<std::uint8_t*>(picture.pixelAddress(0, firstRow));
            if (output == EJpegOutput::kInk) {
                inkToBgra(strip.data(), target, pixels, inverted);
            } else {
                cmsDoTransform(transform.get(), strip.data(), target, static_cast<cmsUInt32Number>(pixels));
            }
        }
    }
    if (!jpegFinish(state)) return false;
    if (clearAlpha) picture.setHasAlpha(false);
    return true;
}

}  // namespace

bool Picture::loadJPEG(KRN::Stream& stream, bool clearAlpha) {
    if (decodeJpeg(*this, stream, clearAlpha)) return true;
    // A picture that failed part-way is not shown at all.
    reset();
    return false;
}

}  // namespace HV::VUI
