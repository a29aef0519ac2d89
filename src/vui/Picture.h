// In-memory raster pictures: 32-bit pixels 0xAARRGGBB (B, G, R, A in memory),
// rows top to bottom, with fill and copy routines, a clip rectangle and the
// PNG and JPEG decoders used for embedded cover art.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HV::KRN {
class Stream;
}

namespace HV::VUI {

// A rectangle with right and bottom exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    constexpr Rect() = default;
    constexpr Rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
        : left(l), top(t), right(r), bottom(b) {}

    constexpr std::int64_t width() const { return std::int64_t{right} - left; }
    constexpr std::int64_t height() const { return std::int64_t{bottom} - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    // The common part; an empty rectangle when they do not overlap.
    Rect intersect(const Rect& other) const;

    friend constexpr bool operator==(const Rect& a, const Rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    friend constexpr bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
};

// Properties carried with a picture. Only hasAlpha has an effect: copy()
// blends a source that has it.
class PictureProperties {
public:
    // The two values setModeFlag stores; a new object holds kModeFlagOff.
    static constexpr std::uint32_t kModeFlagOff = 1;
    static constexpr std::uint32_t kModeFlagOn = 2;

    PictureProperties() = default;
    PictureProperties(const PictureProperties&) = default;
    PictureProperties& operator=(const PictureProperties&) = default;
    virtual ~PictureProperties();

    virtual void setHasAlpha(bool value);
    // kModeFlagOn for true, kModeFlagOff for false.
    virtual void setModeFlag(bool value);
    virtual void setMode(std::uint32_t value);
    virtual void setWord3(std::uint32_t value);
    virtual void setFlag0(bool value);
    virtual void setFlag1(bool value);
    virtual void setWord5(std::uint32_t value);
    virtual void setWord6(std::uint32_t value);
    virtual void setWord7(std::uint32_t value);
    virtual void setWord8(std::uint32_t value);
    // u32 (ignored), hasAlpha as a byte, then mode, word 3, flags and words 5
    // to 8 as u32 values. True when every value was read.
    virtual bool readFrom(KRN::Stream& stream);
    // u32 1, hasAlpha as a byte, then the seven u32 values. True when every
    // byte was written.
    virtual bool writeTo(KRN::Stream& stream) const;
    // Called last by every setter and by readFrom.
    virtual void changed();

    bool hasAlpha() const { return hasAlpha_; }
    std::uint32_t mode() const { return mode_; }
    std::uint32_t word3() const { return word3_; }
    std::uint32_t flags() const { return flags_; }
    bool flag0() const { return (flags_ & 1u) != 0; }
    bool flag1() const { return (flags_ & 2u) != 0; }
    std::uint32_t word5() const { return words_[0]; }
    std::uint32_t word6() const { return words_[1]; }
    std::uint32_t word7() const { return words_[2]; }
    std::uint32_t word8() const { return words_[3]; }

private:
    bool hasAlpha_ = false;
    std::uint32_t mode_ = kModeFlagOff;
    std::uint32_t word3_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t words_[4] = {0, 0, 0, 0};
};

// Fills a rectangle of rows (stride in pixels): alpha 0xFF stores the colour,
// alpha 0 leaves the pixels, other alphas blend with result alpha 0.
using FillRoutine = void (*)(std::uint32_t* first, std::size_t stride, std::int32_t width,
                             std::int32_t height, std::uint32_t colour);

// Processor feature bits that choose a fill routine.
enum EPictureFeature : std::uint32_t {
    kPictureFeatureSSE = 2,
    kPictureFeatureSSE2 = 8
};

class Picture : public PictureProperties {
public:
    // A decoded or allocated picture holds at most this many pixels (64 MP).
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
    // The block keeps room for a bitmap header of this many bytes ahead of
    // the pixels, the layout of a bitmap handed on as one block. Nothing here
    // reads or writes the header: it stays zero-filled.
    static constexpr std::uint32_t kHeaderSize = 40;

    Picture();
    ~Picture() override;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Room for the bitmap header and width x height pixels. Keeps the block
    // when it has the same size, or is larger and shrinking is not allowed;
    // otherwise frees it and allocates a zero-filled one (none for an empty
    // picture). False for negative sizes, more than kMaxPixels pixels, or a
    // failed allocation (the old block is then gone and the picture is 0 x 0).
    virtual bool allocate(std::int32_t width, std::int32_t height, bool allowShrink);
    // allocate(); on success stores the size, sets the origin to 0 and the
    // clip rectangle to the whole picture with clipping off. A new block is
    // zero-filled; a kept block keeps its bytes.
    bool setSize(std::int32_t width, std::int32_t height, bool allowShrink);
    // Frees the block: 0 x 0, origin 0, clipping off.
    void reset();

    // Cut to the picture (and to the clip rectangle when clipping is on).
    void fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
              std::uint32_t colour);
    // Copies source's rectangle (sourceX, sourceY, width, height) to (x, y).
    // With source.hasAlpha() each pixel is stored (alpha 255), skipped (alpha
    // 0) or blended: channel = (old*(255-a) + new*a)/256, alpha = a.
    // Otherwise rows are copied unchanged. Cut to both pictures and the clip.
    void copy(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
              const Picture& source, std::int32_t sourceX, std::int32_t sourceY);
    // Resizes destination to width x height (shrinking allowed) and copies
    // this picture's rectangle at (x, y) into it. False when the destination
    // cannot be allocated.
    bool copyRegionTo(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      Picture& destination) const;
    // Clip = rectangle cut to the picture; clipping on.
    void setClip(const Rect& rectangle);
    // Alpha 0xFF stores, 0 leaves, others blend as fill(). A pixel outside the
    // picture (or the clip rectangle when clipping is on) is left alone.
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour);

    // PNG through libpng. hasAlpha is set only with detectAlpha, a gray+alpha
    // or RGBA picture and some alpha below 0xFF. On failure the picture is
    // reset to 0 x 0.
    bool loadPNG(KRN::Stream& stream, bool detectAlpha);
    // JPEG through libjpeg; an ICC profile of an RGB, CMYK or YCCK picture is
    // converted to sRGB. Alpha is 0xFF. On failure the picture is reset to
    // 0 x 0.
    bool loadJPEG(KRN::Stream& stream, bool clearAlpha);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // Pixels per row of the block (the width).
    std::size_t stride() const { return static_cast<std::size_t>(width_); }
    std::int32_t originX() const { return originX_; }
    std::int32_t originY() const { return originY_; }
    void setOrigin(std::int32_t x, std::int32_t y) { originX_ = x; originY_ = y; }
    bool clipping() const { return clipping_; }
    const Rect& clipRect() const { return clip_; }
    // Bytes of the block: the header and at least width x height x 4 bytes
    // of pixels; 0 without a block.
    std::size_t blockSize() const { return blockSize_; }
    // Bytes of the block that hold pixels (from pixels() on).
    std::size_t pixelBytes() const { return blockSize_ == 0 ? 0 : blockSize_ - headerSize_; }
    std::uint32_t headerSize() const { return headerSize_; }
    // The start of the block, where the header is (nullptr without one).
    const std::uint8_t* header() const { return block_; }

    // The first pixel of the block, headerSize() bytes into it (nullptr
    // without one).
    std::uint32_t* pixels() { return pixels_; }
    const std::uint32_t* pixels() const { return pixels_; }
    // Pixel (x, y) including the origin; the caller keeps it in range.
    std::uint32_t* pixelAddress(std::int32_t x, std::int32_t y) {
        return pixels_ + index(x, y);
    }
    const std::uint32_t* pixelAddress(std::int32_t x, std::int32_t y) const {
        return pixels_ + index(x, y);
    }
    std::uint32_t pixel(std::int32_t x, std::int32_t y) const { return pixels_[index(x, y)]; }

    FillRoutine fillRoutine() const { return fill_; }
    // The routine for a set of processor feature bits (EPictureFeature). Each
    // routine gives the same result; the plain one serves every set.
    static FillRoutine selectFillRoutine(std::uint32_t features);
    // The feature bits new pictures choose by; 0 until system information
    // provides them.
    static void setProcessorFeatures(std::uint32_t features);
    static std::uint32_t processorFeatures();

private:
    std::size_t index(std::int32_t x, std::int32_t y) const {
        return (static_cast<std::size_t>(static_cast<std::int64_t>(originY_) + y)) * stride() +
               static_cast<std::size_t>(static_cast<std::int64_t>(originX_) + x);
    }
    // The area of the picture (or the clip rectangle when clipping is on).
    Rect bounds() const;

    FillRoutine fill_ = nullptr;
    std::uint8_t* block_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    std::size_t blockSize_ = 0;
    std::uint32_t headerSize_ = kHeaderSize;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool clipping_ = false;
    Rect clip_;
    std::int32_t originX_ = 0;
    std::int32_t originY_ = 0;
};

}  // namespace HV::VUI
