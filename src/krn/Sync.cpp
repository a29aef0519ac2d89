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
    Chunk* chunk;
};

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
constexpr std::size_t kNoChunkCap = 0x10000000;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

void*& freeLink(void* element) {
    return *static_cast<void**>(element);
}

}  // namespace

RegularAllocatorBase::~RegularAllocatorBase() = default;

bool RegularAllocatorBase::init(std::size_t elementSize, std::size_t initialCount,
                                long maxChunkBytes, std::uint32_t flags) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_initialised) {
        return true;
    }
    const bool wide = (flags & kFlagAlign32) != 0;
    const std::size_t alignment = wide ? kWideAlignment : kSlotAlignment;
    // The element must hold the free-list link while the slot is free.
    const std::size_t payload = std::max(elementSize, sizeof(void*));
    const std::size_t header = wide ? kWideAlignment : sizeof(SlotHeader);
    if (payload > std::numeric_limits<std::size_t>::max() / 2 - header - alignment) {
        return false;
    }
    m_elementSize = elementSize;
    m_flags = flags;
    m_slotHeaderSize = header;
    m_slotSize = roundUp(header + payload, alignment);
    m_chunkHeaderSize = roundUp(sizeof(Chunk), alignment);
    if (maxChunkBytes > 0) {
        m_maxCountPerChunk =
            std::max<std::size_t>(static_cast<std::size_t>(maxChunkBytes) / m_slotSize, 1);
    } else {
        m_maxCountPerChunk = kNoChunkCap;
    }
    // A chunk of no slots would never give room, and doubling 0 stays 0.
    m_nextCount = std::max<std::size_t>(initialCount, 1);
    m_largestCount = 0;
    if (newChunk() == nullptr) {
        m_nextCount = 0;
        return false;
    }
    m_initialised = true;
    return true;
}

RegularAllocatorBase::Chunk* RegularAllocatorBase::newChunk() {
    if ((m_flags & kFlagSingleChunk) != 0 && m_firstChunk != nullptr) {
        return nullptr;
    }
    const std::size_t count = m_nextCount;
    const std::size_t extra = (m_flags & kFlagAlign32) != 0 ? kWideAlignment : 0;
    const std::size_t fixed = m_chunkHeaderSize + extra;
    if (count == 0 || count > (std::numeric_limits<std::size_t>::max() - fixed) / m_slotSize) {
        return nullptr;
    }
    void* memory = allocateChunk(count * m_slotSize + fixed);
    if (memory == nullptr) {
        return nullptr;
    }
    Chunk* chunk = new (memory) Chunk{};
    chunk->capacity = count;
    unsigned char* slots = static_cast<unsigned char*>(memory) + m_chunkHeaderSize;
    if (extra != 0) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(slots);
        slots += roundUp(address, kWideAlignment) - address;
    }
    // Thread the slots so that the lowest address is handed out first.
    for (std::size_t index = count; index-- > 0;) {
        unsigned char* slot = slots + index * m_slotSize;
        new (slot) SlotHeader{chunk};
        void* element = slot + m_slotHeaderSize;
        freeLink(element) = chunk->freeList;
        chunk->freeList = element;
    }
    chunk->previousAll = m_lastChunk;
    if (m_lastChunk != nullptr) {
        m_lastChunk->nextAll = chunk;
    } else {
        m_firstChunk = chunk;
    }
    m_lastChunk = chunk;
    linkRoom(chunk);

    m_largestCount = std::max(m_largestCount, count);
    if (m_nextCount >= m_largestCount) {
        const std::size_t doubled =
            m_nextCount > m_maxCountPerChunk / 2 ? m_maxCountPerChunk : m_nextCount * 2;
        m_nextCount = std::min(doubled, m_maxCountPerChunk);
    }
    return chunk;
}

void RegularAllocatorBase::linkRoom(Chunk* chunk) {
    chunk->hasRoom = true;
    chunk->nextRoom = nullptr;
    chunk->previousRoom = m_lastRoom;
    if (m_lastRoom != nullptr) {
        m_lastRoom->nextRoom = chunk;
    } else {
        m_firstRoom = chunk;
    }
    m_lastRoom = chunk;
}

void RegularAllocatorBase::unlinkRoom(Chunk* chunk) {
    if (!chunk->hasRoom) {
        return;
    }
    (chunk->previousRoom != nullptr ? chunk->previousRoom->nextRoom : m_firstRoom) =
        chunk->nextRoom;
    (chunk->nextRoom != nullptr ? chunk->nextRoom->previousRoom : m_lastRoom) =
        chunk->previousRoom;
    chunk->nextRoom = chunk->previousRoom = nullptr;
    chunk->hasRoom = false;
}

void RegularAllocatorBase::unlinkAll(Chunk* chunk) {
    (chunk->previousAll != nullptr ? chunk->previousAll->nextAll : m_firstChunk) =
        chunk->nextAll;
    (chunk->nextAll != nullptr ? chunk->nextAll->previousAll : m_lastChunk) =
        chunk->previousAll;
    chunk->nextAll = chunk->previousAll = nullptr;
}

void* RegularAllocatorBase::allocateSlot() {
    Chunk* chunk = m_firstRoom;
    if (chunk == nullptr) {
        chunk = newChunk();
        if (chunk == nullptr) {
            throw std::bad_alloc();
        }
    }
    void* element = chunk->freeList;
    chunk->freeList = freeLink(element);
    ++chunk->used;
    if (chunk->freeList == nullptr) {
        unlinkRoom(chunk);
    }
    return element;
}

void RegularAllocatorBase::freeSlot(void* element) {
    const SlotHeader* header = reinterpret_cast<const SlotHeader*>(
        static_cast<unsigned char*>(element) - m_slotHeaderSize);
    Chunk* chunk = header->chunk;
    freeLink(element) = chunk->freeList;
    chunk->freeList = element;
    if (!chunk->hasRoom) {
        linkRoom(chunk);
    }
    --chunk->used;
    if (chunk->used == 0 && chunk != m_firstChunk) {
        unlinkRoom(chunk);
        unlinkAll(chunk);
        // The next chunk gets the freed chunk's size again, not the doubled one.
        if (chunk->capacity >= m_largestCount) {
            m_nextCount = m_largestCount;
        }
        chunk->~Chunk();
        freeChunk(chunk);
    }
}

void* RegularAllocatorBase::allocateLocked(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_initialised || size > m_elementSize) {
        throw std::bad_alloc();
    }
    return allocateSlot();
}

void RegularAllocatorBase::freeLocked(void* slot) {
    if (slot == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    freeSlot(slot);
}

bool RegularAllocatorBase::releaseAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Chunk* chunk = m_firstChunk; chunk != nullptr; chunk = chunk->nextAll) {
        if (chunk->used != 0) {
            return false;
        }
    }
    releaseEverything();
    return true;
}

void RegularAllocatorBase::releaseEverything() {
    Chunk* chunk = m_firstChunk;
    while (chunk != nullptr) {
        Chunk* next = chunk->nextAll;
        chunk->~Chunk();
        freeChunk(chunk);
        chunk = next;
    }
    m_firstChunk = m_lastChunk = m_firstRoom = m_lastRoom = nullptr;
    m_initialised = false;
    m_nextCount = m_largestCount = 0;
}

std::size_t RegularAllocatorBase::chunkCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t count = 0;
    for (const Chunk* chunk = m_firstChunk; chunk != nullptr; chunk = chunk->nextAll) {
        ++count;
    }
    return count;
}

std::vector<std::size_t> RegularAllocatorBase::chunkCapacities() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::size_t> capacities;
    for (const Chunk* chunk = m_firstChunk; chunk != nullptr; chunk = chunk->nextAll) {
        capacities.push_back(chunk->capacity);
    }
    return capacities;
}

std::size_t RegularAllocatorBase::usedSlots() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t used = 0;
    for (const Chunk* chunk = m_firstChunk; chunk != nullptr; chunk = chunk->nextAll) {
        used += chunk->used;
    }
    return used;
}

std::size_t RegularAllocatorBase::freeSlots() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::size_t free = 0;
    for (const Chunk* chunk = m_firstChunk; chunk != nullptr; chunk = chunk->nextAll) {
        free += chunk->capacity - chunk->used;
    }
    return free;
}

std::size_t RegularAllocatorBase::nextChunkCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nextCount;
}

std::size_t RegularAllocatorBase::maxCountPerChunk() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_maxCountPerChunk;
}

std::size_t RegularAllocatorBase::slotSize() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_slotSize;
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
    return DA::criticalSectionPool().init(sizeof(CriticalSection::Block), 40, 20480, 0);
}

bool releaseCriticalSectionPool() {
    return DA::criticalSectionPool().releaseAll();
}

// ---- CriticalSection ----

bool CriticalSection::create() {
    if (m_block != nullptr) {
        return true;
    }
    if (!initCriticalSectionPool()) {
        return false;
    }
    void* memory;
    try {
        memory = DA::criticalSectionPool().allocateLocked(sizeof(Block));
    } catch (const std::bad_alloc&) {
        return false;
    }
    Block* block = new (memory) Block;
    if (!block->mutex.init()) {
        block->~Block();
        DA::criticalSectionPool().freeLocked(memory);
        return false;
    }
    block->initialised = true;
    m_block = block;
    return true;
}

void CriticalSection::destroy() {
    if (m_block == nullptr) {
        return;
    }
    Block* block = m_block;
    m_block = nullptr;
    if (block->initialised) {
        block->mutex.destroy();
    }
    block->~Block();
    DA::criticalSectionPool().freeLocked(block);
}

void CriticalSection::enter() {
    if (m_block == nullptr && !create()) {
        throw std::bad_alloc();
    }
    m_block->mutex.lock();
}

bool CriticalSection::tryEnter() {
    if (m_block == nullptr && !create()) {
        return false;
    }
    return m_block->mutex.tryLock();
}

void CriticalSection::leave() {
    if (m_block != nullptr) {
        m_block->mutex.unlock();
    }
}

// ---- Event ----

bool Event::create(bool manualReset) {
    if (m_handle == nullptr) {
        m_handle = PAL::createEvent(manualReset, false);
    }
    return m_handle != nullptr;
}

void Event::close() {
    if (m_handle != nullptr) {
        PAL::destroyEvent(m_handle);
        m_handle = nullptr;
    }
}

void Event::set() {
    if (m_handle != nullptr) {
        PAL::setEvent(m_handle);
    }
}

void Event::reset() {
    if (m_handle != nullptr) {
        PAL::resetEvent(m_handle);
    }
}

bool Event::wait() {
    if (m_handle == nullptr) {
        return false;
    }
    PAL::waitEvent(m_handle);
    return true;
}

bool Event::waitFor(std::uint32_t milliseconds) {
    return m_handle != nullptr && PAL::waitEventFor(m_handle, milliseconds);
}

// ---- Semaphore ----

Semaphore::Semaphore(std::uint32_t initialCount)
    : m_handle(PAL::createSemaphore(initialCount, kMaximumCount)) {}

Semaphore::~Semaphore() {
    PAL::destroySemaphore(m_handle);
}

bool Semaphore::release() {
    return m_handle != nullptr && PAL::releaseSemaphore(m_handle);
}

bool Semaphore::wait() {
    if (m_handle == nullptr) {
        return false;
    }
    PAL::waitSemaphore(m_handle);
    return true;
}

bool Semaphore::waitFor(std::uint32_t milliseconds) {
    return m_handle != nullptr && PAL::waitSemaphoreFor(m_handle, milliseconds);
}

}  // namespace HV::KRN
