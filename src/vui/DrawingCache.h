// Caches of pens and brushes keyed by colour. Kept buildable, but no run
// uses them and the program never draws: the objects come from the
// platform's recording stand-in. Only the per-entry operations exist; the
// policy that would keep N entries and drop the least recently used is not
// part of the program.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/DrawingObjects.h"

namespace HV::VUI {

// Raster operations a pen is drawn with.
constexpr int kRopNot = 6;
constexpr int kRopXorPen = 7;
constexpr int kRopCopyPen = 13;

// Pen styles: how a pen's lines meet what is drawn already.
constexpr int kPenStyleCopy = 0;
constexpr int kPenStyleInvert = 1;
constexpr int kPenStyleXor = 2;

// Something that holds a cached object and must let go of it when the
// cache destroys the object.
class DrawingObjectUser {
public:
    virtual ~DrawingObjectUser() = default;
    virtual void drawingObjectGoes(HV::PAL::DrawingObject object) = 0;
};

struct Pen {
    std::vector<DrawingObjectUser*> users;
    HV::PAL::DrawingObject handle = 0;
    int rop = kRopCopyPen;
};

struct Brush {
    std::vector<DrawingObjectUser*> users;
    HV::PAL::DrawingObject handle = 0;
};

// 0xRRGGBB (the top byte ignored) as the drawing calls take it:
// R | G << 8 | B << 16.
HV::PAL::ColorRef colorRefFromRgb(std::uint32_t rgb);
// kRopNot for kPenStyleInvert, kRopXorPen for kPenStyleXor; kRopCopyPen for
// kPenStyleCopy and any other style.
int ropForPenStyle(int style);
// A solid pen in colour rgb (0xRRGGBB); ropOut gets the style's raster
// operation. 0 when no pen could be made.
HV::PAL::DrawingObject makePen(std::uint32_t rgb, int width, int style, int& ropOut);
// A solid brush in colour rgb (0xRRGGBB).
HV::PAL::DrawingObject makeBrush(std::uint32_t rgb);

// Tells each user that the object goes (over a copy of the list, so a user
// may unregister itself meanwhile), then releases the handle. The record
// is left empty: no users, handle 0.
void destroyPen(Pen& pen);
void destroyBrush(Brush& brush);

namespace DETAIL {

// The per-entry operations a most-recently-used cache of N drawing objects
// is built on, in this order.
template <typename Key, typename Value, int N>
class MRUMap {
public:
    static constexpr int kCapacity = N;

    virtual ~MRUMap() = default;
    // Makes the object for key into entry (destroying one it held).
    virtual void createObject(const Key& key, Value entry) = 0;
    virtual void destroyObject(Value entry) = 0;
    virtual bool keysEqual(const Key& a, const Key& b) const = 0;
    virtual void copyKey(Key& target, const Key& source) const = 0;
    // An empty record, owned by the caller until deleteEntry.
    virtual Value newEntry() = 0;
    // Destroys the entry's object if any and frees the record.
    virtual void deleteEntry(Value entry) = 0;
};

}  // namespace DETAIL

// The key is the colour 0xRRGGBB; the top byte is cleared. Pens are always
// solid, 1 pixel wide, drawn with kRopCopyPen, so the colour is the whole
// key and copying it copies colour and width alike.
template <int N>
class MRUPens : public DETAIL::MRUMap<unsigned int, Pen*, N> {
public:
    void createObject(const unsigned int& key, Pen* entry) override {
        destroyPen(*entry);
        entry->handle = makePen(key & 0x00FFFFFFu, 1, 0, entry->rop);
    }
    void destroyObject(Pen* entry) override { destroyPen(*entry); }
    bool keysEqual(const unsigned int& a, const unsigned int& b) const override { return a == b; }
    void copyKey(unsigned int& target, const unsigned int& source) const override {
        target = source;
    }
    Pen* newEntry() override { return new Pen; }
    void deleteEntry(Pen* entry) override {
        if (entry == nullptr) return;
        destroyPen(*entry);
        delete entry;
    }
};

template <int N>
class MRUBrushes : public DETAIL::MRUMap<unsigned int, Brush*, N> {
public:
    void createObject(const unsigned int& key, Brush* entry) override {
        destroyBrush(*entry);
        entry->handle = makeBrush(key & 0x00FFFFFFu);
    }
    void destroyObject(Brush* entry) override { destroyBrush(*entry); }
    bool keysEqual(const unsigned int& a, const unsigned int& b) const override { return a == b; }
    void copyKey(unsigned int& target, const unsigned int& source) const override {
        target = source;
    }
    Brush* newEntry() override { return new Brush; }
    void deleteEntry(Brush* entry) override {
        if (entry == nullptr) return;
        destroyBrush(*entry);
        delete entry;
    }
};

}  // namespace HV::VUI
