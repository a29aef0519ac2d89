/*
 * Builds the platform pens and brushes behind colour-keyed cache records and tears them down.
 * Colours given as 0xRRGGBB are reordered for the drawing calls. Destroying a record first tells
 * each registered user that the handle goes, and only then deletes the handle.
 */
#include "vui/DrawingCache.h"

namespace HV::VUI {

HV::PAL::ColorRef colorRefFromRgb(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFFu;
    const std::uint32_t g = (rgb >> 8) & 0xFFu;
    const std::uint32_t b = rgb & 0xFFu;
    // Example: 0xAA123456 gives r 0x12, g 0x34, b 0x56, so the result is 0x563412; the masks drop
    // the top byte.
    return r | g << 8 | b << 16;
}

int ropForPenStyle(int style) {
    switch (style) {
        case kPenStyleInvert: return kRopNot;
        case kPenStyleXor: return kRopXorPen;
        default: return kRopCopyPen;
    }
}

HV::PAL::DrawingObject makePen(std::uint32_t rgb, int width, int style, int& ropOut) {
    ropOut = ropForPenStyle(style);
    // The platform pen is always solid; style only picks the raster operation returned through
    // ropOut.
    return HV::PAL::createPen(HV::PAL::kPenStyleSolid, width, colorRefFromRgb(rgb));
}

HV::PAL::DrawingObject makeBrush(std::uint32_t rgb) {
    return HV::PAL::createSolidBrush(colorRefFromRgb(rgb));
}

namespace {

template <typename Record>
void destroyRecord(Record& record) {
    // Handle 0 means the record holds no object, so destroying a fresh or already destroyed record
    // does nothing.
    if (record.handle == 0) return;
    const HV::PAL::DrawingObject handle = record.handle;
    const std::vector<DrawingObjectUser*> users = record.users;
    for (DrawingObjectUser* user : users)
        if (user != nullptr) user->drawingObjectGoes(handle);
    record.users.clear();
    HV::PAL::deleteObject(handle);
    record.handle = 0;
}

}  // namespace

void destroyPen(Pen& pen) { destroyRecord(pen); }

void destroyBrush(Brush& brush) { destroyRecord(brush); }

}  // namespace HV::VUI
