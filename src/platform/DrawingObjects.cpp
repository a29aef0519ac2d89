/*
 * Keeps an in-process table of pen and brush records, each keyed by a numeric handle. createPen
 * and createSolidBrush fill in a record and pass it to add, which picks the next handle and stores
 * the record. deleteObject, queryObject and liveObjectCount read or change the same map. Every
 * access holds the table's one mutex.
 */
#include "platform/DrawingObjects.h"

#include <map>
#include <mutex>

namespace HV::PAL {

namespace {

struct Table {
    std::mutex lock;
    std::map<DrawingObject, DrawingObjectRecord> live;
    // Starts at 1, so 0 is never handed out. Each add takes the current value and counts it up:
    // the first pen gets 1, and a brush made after it gets 2.
    DrawingObject next = 1;
};

// Never destroyed, so handles may be released from static destructors.
Table& table() {
    // A function-local static is initialised once, even when the first calls race.
    static Table* instance = new Table;
    return *instance;
}

DrawingObject add(const DrawingObjectRecord& record) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // The handle is taken and the record stored under one lock, so two threads never receive the
    // same handle.
    const DrawingObject handle = t.next++;
    t.live.emplace(handle, record);
    return handle;
}

}  // namespace

DrawingObject createPen(int style, int width, ColorRef color) {
    DrawingObjectRecord record;
    record.kind = DrawingObjectRecord::Kind::Pen;
    record.color = color;
    record.width = width;
    record.style = style;
    return add(record);
}

DrawingObject createSolidBrush(ColorRef color) {
    DrawingObjectRecord record;
    record.kind = DrawingObjectRecord::Kind::Brush;
    record.color = color;
    return add(record);
}

bool deleteObject(DrawingObject object) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // erase reports 0 or 1 removed entries, so 0, an unknown handle or a second delete all give
    // false.
    return t.live.erase(object) != 0;
}

bool queryObject(DrawingObject object, DrawingObjectRecord& out) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.live.find(object);
    if (found == t.live.end()) return false;
    out = found->second;
    return true;
}

std::size_t liveObjectCount() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.live.size();
}

}  // namespace HV::PAL
