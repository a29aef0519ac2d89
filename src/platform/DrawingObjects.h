// Pens and brushes. Linux has no drawing-object service and the program
// never draws, so these only record what was asked for and hand back
// handles, which keeps the drawing-object caches buildable and checkable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HV::PAL {

// A colour as the drawing calls take it: R | G << 8 | B << 16.
using ColorRef = std::uint32_t;
// 0 is never a valid handle.
using DrawingObject = std::uintptr_t;

constexpr int kPenStyleSolid = 0;

// What a handle was made from.
struct DrawingObjectRecord {
    enum class Kind { Pen, Brush };
    Kind kind = Kind::Pen;
    ColorRef color = 0;
    int width = 0;  // pens only
    int style = 0;  // pens only
};

// A new pen or solid brush; never 0. Safe from any thread.
DrawingObject createPen(int style, int width, ColorRef color);
DrawingObject createSolidBrush(ColorRef color);
// Releases the handle. False for 0 or a handle that is not (or no longer)
// live.
bool deleteObject(DrawingObject object);
// The record of a live handle; false when the handle is not live.
bool queryObject(DrawingObject object, DrawingObjectRecord& out);
// Number of live handles, to find leaks.
std::size_t liveObjectCount();

}  // namespace HV::PAL
