/*
 * Implements rectangle intersection, the picture properties with their 33-byte stream record, and
 * drawing into a Picture's pixel block. A Picture owns one zero-filled block: headerSize_ bytes of
 * header, then width x height pixels. Every pixel coordinate is shifted by the origin. fill, copy
 * and setPixel first cut their rectangle against bounds(), which is the block area in caller
 * coordinates narrowed by the clip when clipping is on. copyRegionTo cuts only against the source
 * block. Fills go through the routine chosen at construction, and blending uses blendOver for
 * fills and pixels and blendCopy for copies.
 */
#include "vui/Picture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "krn/Stream.h"

namespace HV::VUI {

// Takes the larger left and top and the smaller right and bottom, so (0,0,10,10) with (5,5,20,20)
// gives (5,5,10,10). Disjoint (0,0,4,4) and (6,6,8,8) give (6,6,4,4), which is replaced by the
// zero Rect, so every empty result compares equal.
Rect Rect::intersect(const Rect& other) const {
    Rect r(std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
           std::min(bottom, other.bottom));
    if (r.isEmpty()) return Rect();
    return r;
}

// ---------------------------------------------------------------------------
// PictureProperties

PictureProperties::~PictureProperties() = default;

void PictureProperties::setHasAlpha(bool value) {
    hasAlpha_ = value;
    changed();
}

void PictureProperties::setModeFlag(bool value) {
    mode_ = value ? kModeFlagOn : kModeFlagOff;
    changed();
}

void PictureProperties::setMode(std::uint32_t value) {
    mode_ = value;
    changed();
}

void PictureProperties::setWord3(std::uint32_t value) {
    word3_ = value;
    changed();
}

void PictureProperties::setFlag0(bool value) {
    // Only bit 0 changes; the other bits of flags_ are kept, as setFlag1 does for bit 1.
    flags_ = value ? (flags_ | 1u) : (flags_ & ~1u);
    changed();
}

void PictureProperties::setFlag1(bool value) {
    flags_ = value ? (flags_ | 2u) : (flags_ & ~2u);
    changed();
}

void PictureProperties::setWord5(std::uint32_t value) {
    words_[0] = value;
    changed();
}

void PictureProperties::setWord6(std::uint32_t value) {
    words_[1] = value;
    changed();
}

void PictureProperties::setWord7(std::uint32_t value) {
    words_[2] = value;
    changed();
}

void PictureProperties::setWord8(std::uint32_t value) {
    words_[3] = value;
    changed();
}

bool PictureProperties::readFrom(KRN::Stream& stream) {
    // Every value goes into locals first, so the object changes only after the whole record (4 + 1
    // + 7 x 4 = 33 bytes) was read without a stream error.
    std::uint32_t values[7];
    // The leading u32 is read and thrown away.
    stream.readUInt32();
    const std::uint8_t alpha = stream.readUInt8();
    for (std::uint32_t& value : values) value = stream.readUInt32();
    // Short data leaves the properties as they were.
    if (stream.storage() == nullptr || stream.storage()->state() == KRN::kStorageStateError) {
        return false;
    }
    hasAlpha_ = alpha != 0;
    mode_ = values[0];
    word3_ = values[1];
    flags_ = values[2];
    std::copy(values + 3, values + 7, words_);
    changed();
    return true;
}

bool PictureProperties::writeTo(KRN::Stream& stream) const {
    // Each write comes before && ok, so a failed write never skips the later ones, and the result
    // is false if any write failed.
    bool ok = stream.writeUInt32(1);
    ok = stream.writeUInt8(hasAlpha_ ? 1 : 0) && ok;
    ok = stream.writeUInt32(mode_) && ok;
    ok = stream.writeUInt32(word3_) && ok;
    ok = stream.writeUInt32(flags_) && ok;
    for (std::uint32_t word : words_) ok = stream.writeUInt32(word) && ok;
    return ok;
}

// Does nothing here; a derived class can override it to react to changes.
void PictureProperties::changed() {}

// ---------------------------------------------------------------------------
// Fill routines

namespace {

// Each colour channel becomes (old*(256-a) + new*a)/256; the alpha byte 0.
inline std::uint32_t blendOver(std::uint32_t old, std::uint32_t colour, std::uint32_t alpha) {
    // Callers pass alpha 1 to 254. With old 0, new 255 and alpha 128, a channel becomes (0*128 +
    // 255*128) >> 8 = 127. The result's alpha byte is 0 because it is never set.
    const std::uint32_t keep = 256 - alpha;
    const std::uint32_t b = ((old & 0xFF) * keep + (colour & 0xFF) * alpha) >> 8;
    const std::uint32_t g = (((old >> 8) & 0xFF) * keep + ((colour >> 8) & 0xFF) * alpha) >> 8;
    const std::uint32_t r = (((old >> 16) & 0xFF) * keep + ((colour >> 16) & 0xFF) * alpha) >> 8;
    return (r << 16) | (g << 8) | b;
}

// The copy blend: (old*(255-a) + new*a)/256, with the source's alpha byte.
inline std::uint32_t blendCopy(std::uint32_t old, std::uint32_t source) {
    // The weights sum to 255: with old 255, new 0 and alpha 128, a channel becomes (255*127) >> 8
    // = 126.
    const std::uint32_t alpha = source >> 24;
    const std::uint32_t keep = 255 - alpha;
    const std::uint32_t b = ((old & 0xFF) * keep + (source & 0xFF) * alpha) >> 8;
    const std::uint32_t g = (((old >> 8) & 0xFF) * keep + ((source >> 8) & 0xFF) * alpha) >> 8;
    const std::uint32_t r = (((old >> 16) & 0xFF) * keep + ((source >> 16) & 0xFF) * alpha) >> 8;
    return (alpha << 24) | (r << 16) | (g << 8) | b;
}

// The compiler vectorises these loops; the feature-specific routines of other
// platforms would give the same bytes, so one routine serves every set.
void fillPlain(std::uint32_t* first, std::size_t stride, std::int32_t width, std::int32_t height,
               std::uint32_t colour) {
    const std::uint32_t alpha = colour >> 24;
    // Alpha 0 changes nothing, so the routine returns before touching memory, as it does for
    // non-positive sizes.
    if (alpha == 0 || width <= 0 || height <= 0) return;
    const std::size_t count = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        // stride counts pixels, so row y starts y * stride elements after first.
        std::uint32_t* row = first + static_cast<std::size_t>(y) * stride;
        if (alpha == 0xFF) {
            std::fill_n(row, count, colour);
        } else {
            for (std::size_t x = 0; x < count; ++x) row[x] = blendOver(row[x], colour, alpha);
        }
    }
}

// Relaxed order is enough, because the value is read on its own and no other data depends on it.
std::atomic<std::uint32_t> g_processorFeatures{0};

}  // namespace

// Every feature set gets fillPlain.
FillRoutine Picture::selectFillRoutine(std::uint32_t features) {
    (void)features;
    return &fillPlain;
}

void Picture::setProcessorFeatures(std::uint32_t features) {
    g_processorFeatures.store(features, std::memory_order_relaxed);
}

std::uint32_t Picture::processorFeatures() {
    return g_processorFeatures.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Picture

Picture::Picture() : fill_(selectFillRoutine(processorFeatures())) {}

// free on a null pointer does nothing, so an empty picture needs no test.
Picture::~Picture() { std::free(block_); }

bool Picture::allocate(std::int32_t width, std::int32_t height, bool allowShrink) {
    if (width < 0 || height < 0) return false;
    // Both factors are at most INT32_MAX, so the 64-bit product cannot overflow. The kMaxPixels
    // cap keeps the byte count within size_t.
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (count > kMaxPixels) return false;
    // An empty picture has no block at all, header included.
    const std::size_t bytes = count == 0 ? 0 : headerSize_ + static_cast<std::size_t>(count) * sizeof(std::uint32_t);
    // A 100 x 100 block holds 40 + 40000 bytes. A later 50 x 50 request (40 + 10000 bytes) keeps
    // it unless allowShrink is set. Nothing else is touched on this path; setSize stores the size.
    if (block_ != nullptr && (bytes == blockSize_ || (bytes < blockSize_ && !allowShrink))) {
        return true;
    }
    // State is cleared before calloc, so a failed allocation leaves a consistent 0 x 0 picture
    // without a block.
    std::free(block_);
    block_ = nullptr;
    pixels_ = nullptr;
    blockSize_ = 0;
    width_ = 0;
    height_ = 0;
    originX_ = 0;
    originY_ = 0;
    clipping_ = false;
    clip_ = Rect();
    if (bytes == 0) return true;
    // Zero-filled, so no heap contents can ever reach a written picture and
    // the header reads as zeros.
    block_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (block_ == nullptr) return false;
    // The pixels start headerSize_ bytes in; 40 keeps them 4-byte aligned.
    pixels_ = reinterpret_cast<std::uint32_t*>(block_ + headerSize_);
    blockSize_ = bytes;
    return true;
}

bool Picture::setSize(std::int32_t width, std::int32_t height, bool allowShrink) {
    if (!allocate(width, height, allowShrink)) return false;
    width_ = width;
    height_ = height;
    originX_ = 0;
    originY_ = 0;
    clipping_ = false;
    // The clip rectangle is prepared, but clipping stays off until setClip.
    clip_ = Rect(0, 0, width, height);
    return true;
}

void Picture::reset() {
    std::free(block_);
    block_ = nullptr;
    pixels_ = nullptr;
    blockSize_ = 0;
    width_ = 0;
    height_ = 0;
    originX_ = 0;
    originY_ = 0;
    clipping_ = false;
    clip_ = Rect();
}

Rect Picture::bounds() const {
    // In the coordinates callers use (before the origin is added), the part
    // whose addresses lie inside the block.
    const std::int64_t left = -std::int64_t{originX_};
    const std::int64_t top = -std::int64_t{originY_};
    const std::int64_t right = left + width_;
    const std::int64_t bottom = top + height_;
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    Rect area(clamp32(left), clamp32(top), clamp32(right), clamp32(bottom));
    if (clipping_) area = area.intersect(clip_);
    return area;
}

namespace {

// (x, y, width, height) cut to area; false when nothing is left.
bool cutTo(const Rect& area, std::int64_t& x, std::int64_t& y, std::int64_t& width, std::int64_t& height,
           std::int64_t* shiftX = nullptr, std::int64_t* shiftY = nullptr) {
    // With area (0,0,100,100), x -5 and width 20, x becomes 0, width becomes 15 and *shiftX grows
    // by 5. That is how far the matching point in another picture must move too.
    if (width <= 0 || height <= 0 || area.isEmpty()) return false;
    std::int64_t right = x + width;
    std::int64_t bottom = y + height;
    const std::int64_t nx = std::max<std::int64_t>(x, area.left);
    const std::int64_t ny = std::max<std::int64_t>(y, area.top);
    right = std::min<std::int64_t>(right, area.right);
    bottom = std::min<std::int64_t>(bottom, area.bottom);
    if (right <= nx || bottom <= ny) return false;
    if (shiftX) *shiftX += nx - x;
    if (shiftY) *shiftY += ny - y;
    x = nx;
    y = ny;
    width = right - nx;
    height = bottom - ny;
    return true;
}

}  // namespace

void Picture::fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::uint32_t colour) {
    std::int64_t fx = x, fy = y, fw = width, fh = height;
    // After cutTo the values lie inside the 32-bit bounds(), so the casts back keep their values.
    if (pixels_ == nullptr || !cutTo(bounds(), fx, fy, fw, fh)) return;
    fill_(pixelAddress(static_cast<std::int32_t>(fx), static_cast<std::int32_t>(fy)), stride(),
          static_cast<std::int32_t>(fw), static_cast<std::int32_t>(fh), colour);
}

void Picture::copy(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   const Picture& source, std::int32_t sourceX, std::int32_t sourceY) {
    if (pixels_ == nullptr || source.pixels_ == nullptr) return;
    std::int64_t dx = x, dy = y, w = width, h = height;
    std::int64_t sx = sourceX, sy = sourceY;
    // Cut to the destination, then the same rectangle seen from the source.
    if (!cutTo(bounds(), dx, dy, w, h, &sx, &sy)) return;
    // The first cut moved sx and sy along with the destination, so x -5 with sourceX 0 became x 0
    // with sourceX 5. The second cut moves dx and dy by however much the source was trimmed.
    std::int64_t shiftX = 0, shiftY = 0;
    // The source's clip is not applied; only its block limits the read.
    const Rect sourceArea(-source.originX_, -source.originY_, source.width_ - source.originX_,
                          source.height_ - source.originY_);
    if (!cutTo(sourceArea, sx, sy, w, h, &shiftX, &shiftY)) return;
    dx += shiftX;
    dy += shiftY;

    const std::size_t count = static_cast<std::size_t>(w);
    // Only the source's hasAlpha decides whether to blend.
    const bool blend = source.hasAlpha();
    // Copying within one picture downwards goes bottom-up, so no source row is
    // overwritten before it is read.
    const bool backwards = &source == this && dy > sy;
    for (std::int64_t i = 0; i < h; ++i) {
        const std::int64_t row = backwards ? h - 1 - i : i;
        std::uint32_t* to = pixelAddress(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy + row));
        const std::uint32_t* from =
            source.pixelAddress(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy + row));
        if (!blend) {
            // memmove, because a copy within one picture can overlap inside a row.
            std::memmove(to, from, count * sizeof(std::uint32_t));
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t pixel = from[k];
            const std::uint32_t alpha = pixel >> 24;
            // Opaque pixels are stored and transparent ones skipped, so blendCopy only sees alpha
            // 1 to 254.
            if (alpha == 0xFF) {
                to[k] = pixel;
            } else if (alpha != 0) {
                to[k] = blendCopy(to[k], pixel);
            }
        }
    }
}

bool Picture::copyRegionTo(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           Picture& destination) const {
    if (&destination == this) {
        // A picture cannot be resized while it is also being read. Only the request for its whole
        // self, which needs no work, succeeds.
        return x == 0 && y == 0 && width == width_ && height == height_;
    }
    // With shrinking allowed, a block is kept only when its size matches exactly, so pixelBytes()
    // below is exactly width x height x 4.
    if (!destination.setSize(width, height, true)) return false;
    // A zero width or height leaves no block, and that empty result counts as success.
    if (destination.pixels_ == nullptr) return true;
    // A kept block still holds the old picture; what the source does not
    // cover stays black.
    std::memset(destination.pixels_, 0, destination.pixelBytes());
    // An empty source leaves the destination all black.
    if (pixels_ == nullptr) return true;
    // The offset selects the source rectangle; it lands at (0, 0).
    std::int64_t sx = x, sy = y, w = width, h = height;
    std::int64_t dx = 0, dy = 0;
    const Rect sourceArea(-originX_, -originY_, width_ - originX_, height_ - originY_);
    // Parts of the request outside the source move the landing point: x -3 over a source with
    // origin 0 gives sx 0 and dx 3. setSize reset the destination's origin to 0, so dx and dy
    // address its pixels directly.
    if (!cutTo(sourceArea, sx, sy, w, h, &dx, &dy)) return true;
    for (std::int64_t row = 0; row < h; ++row) {
        std::memcpy(destination.pixelAddress(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy + row)),
                    pixelAddress(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy + row)),
                    static_cast<std::size_t>(w) * sizeof(std::uint32_t));
    }
    return true;
}

void Picture::setClip(const Rect& rectangle) {
    // A clip that misses the picture becomes the zero Rect. With clipping on, bounds() is then
    // empty, so fill, copy and setPixel write nothing.
    clip_ = rectangle.intersect(Rect(0, 0, width_, height_));
    clipping_ = true;
}

void Picture::setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    if (pixels_ == nullptr) return;
    const Rect area = bounds();
    // Right and bottom are exclusive, as in cutTo.
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return;
    const std::uint32_t alpha = colour >> 24;
    if (alpha == 0) return;
    std::uint32_t* p = pixelAddress(x, y);
    *p = alpha == 0xFF ? colour : blendOver(*p, colour, alpha);
}

}  // namespace HV::VUI
