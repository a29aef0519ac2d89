/*
 * Hands out equal-size slots carved from chunks of raw memory, and builds pooled recursive
 * critical sections, events and semaphores on top. Each slot starts with a header pointing at its
 * chunk, so a free needs only the element address; a chunk's free slots form a list linked through
 * the elements themselves. Chunks sit on two doubly linked lists, all chunks and those with a free
 * slot, and allocation takes from the head of the second, adding a chunk only when it is empty.
 * Every CriticalSection draws its block from one process-wide pool that create() initialises on
 * first use.
 */
#include "krn/Sync.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/Threads.h"

namespace HV::KRN {

namespace DA {

// A slot is its header (the owning chunk) followed by the element; a free
// slot keeps the free-list link where the element goes.
struct RegularAllocatorBase::SlotHeader {
    // Written once when newChunk threads the slot; freeSlot reads it to find the owning chunk.
    Chunk* chunk;
};

// Sits at the start of the chunk's memory. capacity is the slot count and used the slots handed
// out; hasRoom records membership of the room list so unlinking twice does nothing.
struct RegularAllocatorBase::Chunk {
    Chunk* nextAll;
    Chunk* previousAll;
    Chunk* nextRoom;
    Chunk* previousRoom;
    bool hasRoom;
    void* freeList;  // element addresses, linked through their first word
    std::size_t used;
    std::size_t capacity;
};

namespace {

constexpr std::size_t kSlotAlignment = alignof(void*);
constexpr std::size_t kWideAlignment = 32;
// Per-chunk slot count used when init gets no positive byte cap.
constexpr std::size_t kNoChunkCap = 0x10000000;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    // roundUp(28, 8) = 32 and roundUp(32, 8) = 32.
    return (value + multiple - 1) / multiple * multiple;
}

void*& freeLink(void* element) {
    // A free element's first word holds the next free element, which is why init makes each
    // element at least a pointer wide.
    return *static_cast<void**>(element);
}

}  // namespace

RegularAllocatorBase::~RegularAllocatorBase() = default;

bool RegularAllocatorBase::init(std::size_t elementSize, std::size_t initialCount,
                                long maxChunkBytes, std::uint32_t flags) {
    std::lock_guard<std::mutex> lock(lock_);
    if (initialised_) {
        return true;
    }
    const bool wide = (flags & kFlagAlign32) != 0;
    const std::size_t alignment = wide ? kWideAlignment : kSlotAlignment;
    // The element must hold the free-list link while the slot is free.
    const std::size_t payload = std::max(elementSize, sizeof(void*));
    // With 32-byte alignment the header fills 32 bytes, so an element after a 32-aligned slot
    // start is 32-aligned too.
    const std::size_t header = wide ? kWideAlignment : sizeof(SlotHeader);
    // Keeps header + payload and its rounding from wrapping.
    if (payload > std::numeric_limits<std::size_t>::max() / 2 - header - alignment) {
        return false;
    }
    elementSize_ = elementSize;
    flags_ = flags;
    slotHeaderSize_ = header;
    // Example with 8-byte pointers and no flags: elementSize 20 gives header 8 and slot
    // roundUp(28, 8) = 32; a 20480-byte cap then allows 640 slots per chunk.
    slotSize_ = roundUp(header + payload, alignment);
    chunkHeaderSize_ = roundUp(sizeof(Chunk), alignment);
    if (maxChunkBytes > 0) {
        maxCountPerChunk_ =
            std::max<std::size_t>(static_cast<std::size_t>(maxChunkBytes) / slotSize_, 1);
    } else {
        maxCountPerChunk_ = kNoChunkCap;
    }
    // A chunk of no slots would never give room, and doubling 0 stays 0.
    nextCount_ = std::max<std::size_t>(initialCount, 1);
    largestCount_ = 0;
    // The first chunk is made at once, so an initialised pool always has one; on failure
    // nextCount_ is zeroed and init may be tried again.
    if (newChunk() == nullptr) {
        nextCount_ = 0;
        return false;
    }
    initialised_ = true;
    return true;
}

RegularAllocatorBase::Chunk* RegularAllocatorBase::newChunk() {
    // With kFlagSingleChunk the pool cannot grow, so allocateSlot throws once the first chunk is
    // full.
    if ((flags_ & kFlagSingleChunk) != 0 && firstChunk_ != nullptr) {
        return nullptr;
    }
    const std::size_t count = nextCount_;
    // Wide chunks get 32 spare bytes so the slots can be moved up to a 32-byte boundary whatever
    // address allocateChunk returns.
    const std::size_t extra = (flags_ & kFlagAlign32) != 0 ? kWideAlignment : 0;
    const std::size_t fixed = chunkHeaderSize_ + extra;
    // A zero count, or one whose byte size would overflow, gives null.
    if (count == 0 || count > (std::numeric_limits<std::size_t>::max() - fixed) / slotSize_) {
        return nullptr;
    }
    void* memory = allocateChunk(count * slotSize_ + fixed);
    if (memory == nullptr) {
        return nullptr;
    }
    Chunk* chunk = new (memory) Chunk{};
    chunk->capacity = count;
    unsigned char* slots = static_cast<unsigned char*>(memory) + chunkHeaderSize_;
    if (extra != 0) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(slots);
        slots += roundUp(address, kWideAlignment) - address;
    }
    // Thread the slots so that the lowest address is handed out first.
    for (std::size_t index = count; index-- > 0;) {
        unsigned char* slot = slots + index * slotSize_;
        new (slot) SlotHeader{chunk};
        void* element = slot + slotHeaderSize_;
        freeLink(element) = chunk->freeList;
        chunk->freeList = element;
    }
    // New chunks join the end of both lists; since allocation takes firstRoom_, older chunks fill
    // first.
    chunk->previousAll = lastChunk_;
    if (lastChunk_ != nullptr) {
        lastChunk_->nextAll = chunk;
    } else {
        firstChunk_ = chunk;
    }
    lastChunk_ = chunk;
    linkRoom(chunk);

    largestCount_ = std::max(largestCount_, count);
    // Doubling happens only once nextCount_ has reached the largest chunk, and the half-cap test
    // keeps nextCount_ * 2 from overflowing. From 40 with a 640 cap the chunks run 40, 80, 160,
    // 320, 640, 640.
    if (nextCount_ >= largestCount_) {
        const std::size_t doubled =
            nextCount_ > maxCountPerChunk_ / 2 ? maxCountPerChunk_ : nextCount_ * 2;
        nextCount_ = std::min(doubled, maxCountPerChunk_);
    }
    return chunk;
}

void RegularAllocatorBase::linkRoom(Chunk* chunk) {
    chunk->hasRoom = true;
    chunk->nextRoom = nullptr;
    chunk->previousRoom = lastRoom_;
    if (lastRoom_ != nullptr) {
        lastRoom_->nextRoom = chunk;
    } else {
        firstRoom_ = chunk;
    }
    lastRoom_ = chunk;
}

void RegularAllocatorBase::unlinkRoom(Chunk* chunk) {
    if (!chunk->hasRoom) {
        return;
    }
    (chunk->previousRoom != nullptr ? chunk->previousRoom->nextRoom : firstRoom_) =
        chunk->nextRoom;
    (chunk->nextRoom != nullptr ? chunk->nextRoom->previousRoom : lastRoom_) =
        chunk->previousRoom;
    chunk->nextRoom = chunk->previousRoom = nullptr;
    chunk->hasRoom = false;
}

void RegularAllocatorBase::unlinkAll(Chunk* chunk) {
    (chunk->previousAll != nullptr ? chunk->previousAll->nextAll : firstChunk_) =
        chunk->nextAll;
    (chunk->nextAll != nullptr ? chunk->nextAll->previousAll : lastChunk_) =
        chunk->previousAll;
    chunk->nextAll = chunk->previousAll = nullptr;
}

void* RegularAllocatorBase::allocateSlot() {
    Chunk* chunk = firstRoom_;
    if (chunk == nullptr) {
        chunk = newChunk();
        if (chunk == nullptr) {
            throw std::bad_alloc();
        }
    }
    void* element = chunk->freeList;
    chunk->freeList = freeLink(element);
    ++chunk->used;
    // A chunk whose last free slot is taken leaves the room list, so firstRoom_ always has a slot
    // to give.
    if (chunk->freeList == nullptr) {
        unlinkRoom(chunk);
    }
    return element;
}

void RegularAllocatorBase::freeSlot(void* element) {
    // The header lies slotHeaderSize_ bytes before the element, where newChunk placed it.
    const SlotHeader* header = reinterpret_cast<const SlotHeader*>(
        static_cast<unsigned char*>(element) - slotHeaderSize_);
    Chunk* chunk = header->chunk;
    freeLink(element) = chunk->freeList;
    chunk->freeList = element;
    // A chunk that was full rejoins the room list at its end.
    if (!chunk->hasRoom) {
        linkRoom(chunk);
    }
    --chunk->used;
    // The first chunk is kept even when empty, so an initialised pool never drops to no chunks;
    // any other empty chunk leaves both lists and is given back.
    if (chunk->used == 0 && chunk != firstChunk_) {
        unlinkRoom(chunk);
        unlinkAll(chunk);
        // The next chunk gets the freed chunk's size again, not the doubled one.
        if (chunk->capacity >= largestCount_) {
            nextCount_ = largestCount_;
        }
        chunk->~Chunk();
        freeChunk(chunk);
    }
}

void* RegularAllocatorBase::allocateLocked(std::size_t size) {
    std::lock_guard<std::mutex> lock(lock_);
    // Any size up to the element size gets a whole slot, a size of 0 included.
    if (!initialised_ || size > elementSize_) {
        throw std::bad_alloc();
    }
    return allocateSlot();
}

void RegularAllocatorBase::freeLocked(void* slot) {
    // Null is ignored without taking the lock.
    if (slot == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(lock_);
    freeSlot(slot);
}

bool RegularAllocatorBase::releaseAll() {
    std::lock_guard<std::mutex> lock(lock_);
    // All chunks are checked before any is freed, so a refusal leaves the pool as it was.
    for (Chunk* chunk = firstChunk_; chunk != nullptr; chunk = chunk->nextAll) {
        if (chunk->used != 0) {
            return false;
        }
    }
    releaseEverything();
    return true;
}

void RegularAllocatorBase::releaseEverything() {
    Chunk* chunk = firstChunk_;
    while (chunk != nullptr) {
        Chunk* next = chunk->nextAll;
        chunk->~Chunk();
        freeChunk(chunk);
        chunk = next;
    }
    // Back to the state before init, so init can run again.
    firstChunk_ = lastChunk_ = firstRoom_ = lastRoom_ = nullptr;
    initialised_ = false;
    nextCount_ = largestCount_ = 0;
}

std::size_t RegularAllocatorBase::chunkCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::size_t count = 0;
    for (const Chunk* chunk = firstChunk_; chunk != nullptr; chunk = chunk->nextAll) {
        ++count;
    }
    return count;
}

std::vector<std::size_t> RegularAllocatorBase::chunkCapacities() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::size_t> capacities;
    for (const Chunk* chunk = firstChunk_; chunk != nullptr; chunk = chunk->nextAll) {
        capacities.push_back(chunk->capacity);
    }
    return capacities;
}

std::size_t RegularAllocatorBase::usedSlots() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::size_t used = 0;
    for (const Chunk* chunk = firstChunk_; chunk != nullptr; chunk = chunk->nextAll) {
        used += chunk->used;
    }
    return used;
}

std::size_t RegularAllocatorBase::freeSlots() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::size_t free = 0;
    for (const Chunk* chunk = firstChunk_; chunk != nullptr; chunk = chunk->nextAll) {
        free += chunk->capacity - chunk->used;
    }
    return free;
}

std::size_t RegularAllocatorBase::nextChunkCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return nextCount_;
}

std::size_t RegularAllocatorBase::maxCountPerChunk() const {
    std::lock_guard<std::mutex> lock(lock_);
    return maxCountPerChunk_;
}

std::size_t RegularAllocatorBase::slotSize() const {
    std::lock_guard<std::mutex> lock(lock_);
    return slotSize_;
}

RegularAllocator::~RegularAllocator() {
    releaseEverything();
}

void* RegularAllocator::allocateChunk(std::size_t bytes) {
    // malloc's alignment (16 on x86_64) serves 8-byte slots; 32-byte slots
    // are aligned inside the chunk.
    return std::malloc(bytes);
}

void RegularAllocator::freeChunk(void* chunk) {
    std::free(chunk);
}

RegularAllocator& criticalSectionPool() {
    // Never destroyed: sections in static objects may outlive every other
    // static object.
    static RegularAllocator* const pool = new RegularAllocator;
    return *pool;
}

}  // namespace DA

// ---- Critical-section pool ----

struct CriticalSection::Block {
    PAL::RecursiveMutex mutex;
    bool initialised = false;
};

static_assert(alignof(CriticalSection::Block) <= alignof(void*),
              "pool slots are pointer-aligned");

bool initCriticalSectionPool() {
    // After the first success init returns true at once without changing anything, so every
    // create() may call this.
    return DA::criticalSectionPool().init(sizeof(CriticalSection::Block), 40, 20480, 0);
}

bool releaseCriticalSectionPool() {
    return DA::criticalSectionPool().releaseAll();
}

// ---- CriticalSection ----

bool CriticalSection::create() {
    if (block_ != nullptr) {
        return true;
    }
    if (!initCriticalSectionPool()) {
        return false;
    }
    void* memory;
    try {
        // A full pool that cannot grow throws bad_alloc, turned here into false.
        memory = DA::criticalSectionPool().allocateLocked(sizeof(Block));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The block is constructed in the raw slot; a mutex that fails to initialise is destroyed and
    // its slot returned, leaving the section uncreated.
    Block* block = new (memory) Block;
    if (!block->mutex.init()) {
        block->~Block();
        DA::criticalSectionPool().freeLocked(memory);
        return false;
    }
    // Recorded so destroy only tears down a mutex whose init succeeded.
    block->initialised = true;
    block_ = block;
    return true;
}

void CriticalSection::destroy() {
    if (block_ == nullptr) {
        return;
    }
    Block* block = block_;
    // block_ is cleared first, so the section reads as not created while the block is torn down.
    block_ = nullptr;
    if (block->initialised) {
        block->mutex.destroy();
    }
    block->~Block();
    DA::criticalSectionPool().freeLocked(block);
}

void CriticalSection::enter() {
    // An uncreated section is created on first entry; failure to get a block throws bad_alloc,
    // unlike tryEnter, which returns false.
    if (block_ == nullptr && !create()) {
        throw std::bad_alloc();
    }
    block_->mutex.lock();
}

bool CriticalSection::tryEnter() {
    if (block_ == nullptr && !create()) {
        return false;
    }
    return block_->mutex.tryLock();
}

void CriticalSection::leave() {
    // Leave on an uncreated section does nothing.
    if (block_ != nullptr) {
        block_->mutex.unlock();
    }
}

// ---- Event ----

bool Event::create(bool manualReset) {
    if (handle_ == nullptr) {
        // Starts unsignalled; a second create keeps the existing handle and ignores manualReset.
        handle_ = PAL::createEvent(manualReset, false);
    }
    return handle_ != nullptr;
}

void Event::close() {
    if (handle_ != nullptr) {
        PAL::destroyEvent(handle_);
        handle_ = nullptr;
    }
}

void Event::set() {
    if (handle_ != nullptr) {
        PAL::setEvent(handle_);
    }
}

void Event::reset() {
    if (handle_ != nullptr) {
        PAL::resetEvent(handle_);
    }
}

bool Event::wait() {
    if (handle_ == nullptr) {
        return false;
    }
    PAL::waitEvent(handle_);
    return true;
}

bool Event::waitFor(std::uint32_t milliseconds) {
    return handle_ != nullptr && PAL::waitEventFor(handle_, milliseconds);
}

// ---- Semaphore ----

Semaphore::Semaphore(std::uint32_t initialCount)
    : handle_(PAL::createSemaphore(initialCount, kMaximumCount)) {}

Semaphore::~Semaphore() {
    PAL::destroySemaphore(handle_);
}

bool Semaphore::release() {
    return handle_ != nullptr && PAL::releaseSemaphore(handle_);
}

bool Semaphore::wait() {
    if (handle_ == nullptr) {
        return false;
    }
    PAL::waitSemaphore(handle_);
    return true;
}

bool Semaphore::waitFor(std::uint32_t milliseconds) {
    return handle_ != nullptr && PAL::waitSemaphoreFor(handle_, milliseconds);
}

}  // namespace HV::KRN
