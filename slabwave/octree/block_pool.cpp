#include "slabwave/octree/block_pool.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define NODE_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODE_POOL_POISONS 1
#endif
#endif
#if defined(NODE_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#endif

// A pool serves one block size. Each chunk keeps a bitmap of its free blocks, and the pool
// hands blocks out next-fit: it scans forward from where the last block came from, in address
// order through the chunk and then through the following chunks. Blocks freed by the release
// of a finished slab are thus reused by the nodes of the next slabs, and nodes made one after
// the other mostly lie side by side, as the walks and the neighbour lookups like them. A
// block is zero-filled when it is handed out.
//
// Every chunk is aligned to its own size and starts with its header, so a block finds its
// chunk and pool from its address alone, even when the node layout (and with it the block
// size) has changed since the block was handed out. A pool whose last block is freed
// returns its chunks.

namespace {

constexpr size_t ChunkBytes = size_t{1} << 20;
constexpr size_t BlockAlignment = 8; // the child pointers at offset 0
constexpr size_t SmallestBlockBytes = 64;
constexpr size_t MaxBlocksPerChunk = ChunkBytes / SmallestBlockBytes;
constexpr size_t BitmapWords = MaxBlocksPerChunk / 64;

struct BlockPool;

struct ChunkHeader {
    BlockPool* pool;
    ChunkHeader* nextChunk; // the pool's chunks in the order they were made
    unsigned char* firstBlock;
    uint32_t blockCount;
    uint32_t wordCount;         // bitmap words in use
    uint64_t free[BitmapWords]; // bit i of word w: block 64 w + i is free
};

// The header rounded up to whole cache lines; the blocks follow it.
constexpr size_t ChunkHeaderBytes = (sizeof(ChunkHeader) + 63) / 64 * 64;

struct BlockPool {
    size_t blockBytes = 0;
    ChunkHeader* chunks = nullptr;    // oldest first
    ChunkHeader* lastChunk = nullptr; // newest
    ChunkHeader* cursorChunk = nullptr;
    uint32_t cursorWord = 0;
    int64_t freeBlocks = 0; // over all chunks
    int64_t liveBlocks = 0;
    BlockPool* nextPool = nullptr; // every pool of the process, one per block size
};

// Pools are made once per block size and kept until the process ends (plain pointers, so
// nothing is torn down while nodes may still be in use at exit).
BlockPool* firstPool = nullptr;
BlockPool* currentPool = nullptr;

void poison(void* block, size_t bytes) {
#if defined(NODE_POOL_POISONS)
    ASAN_POISON_MEMORY_REGION(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

void unpoison(void* block, size_t bytes) {
#if defined(NODE_POOL_POISONS)
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

size_t roundedBlockBytes(size_t bytes) {
    bytes = std::max<size_t>(bytes, 1);
    const size_t rounded = (bytes + BlockAlignment - 1) / BlockAlignment * BlockAlignment;
    return rounded < SmallestBlockBytes ? SmallestBlockBytes : rounded;
}

// The pool of that block size, made when missing; null when it cannot be made.
BlockPool* poolFor(size_t blockBytes) {
    if (currentPool != nullptr && currentPool->blockBytes == blockBytes) {
        return currentPool;
    }
    for (BlockPool* pool = firstPool; pool != nullptr; pool = pool->nextPool) {
        if (pool->blockBytes == blockBytes) {
            currentPool = pool;
            return currentPool;
        }
    }
    if (blockBytes > ChunkBytes - ChunkHeaderBytes) {
        return nullptr; // a block larger than a chunk cannot be carved from one
    }
    auto* pool = new (std::nothrow) BlockPool;
    if (pool == nullptr) {
        return nullptr;
    }
    pool->blockBytes = blockBytes;
    pool->nextPool = firstPool;
    firstPool = pool;
    currentPool = pool;
    return currentPool;
}

// True when the block lies in a chunk of one of the pools, on a block boundary (for the
// asserts; the pools are few, one per block size).
[[maybe_unused]] bool isPoolBlock(const ChunkHeader* chunk, const void* block) {
    bool known = false;
    for (const BlockPool* pool = firstPool; pool != nullptr; pool = pool->nextPool) {
        known = known || pool == chunk->pool;
    }
    if (!known || chunk->pool->liveBlocks <= 0) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    const auto offset = bytes - chunk->firstBlock;
    return offset >= 0 && static_cast<size_t>(offset) % chunk->pool->blockBytes == 0 &&
           static_cast<size_t>(offset) / chunk->pool->blockBytes < chunk->blockCount;
}

bool addChunk(BlockPool& pool) {
    void* memory = std::aligned_alloc(ChunkBytes, ChunkBytes);
    if (memory == nullptr) {
        return false;
    }
    auto* chunk = static_cast<ChunkHeader*>(memory);
    chunk->pool = &pool;
    chunk->nextChunk = nullptr;
    chunk->firstBlock = static_cast<unsigned char*>(memory) + ChunkHeaderBytes;
    chunk->blockCount = static_cast<uint32_t>((ChunkBytes - ChunkHeaderBytes) / pool.blockBytes);
    chunk->wordCount = (chunk->blockCount + 63) / 64;
    for (uint32_t w = 0; w < chunk->wordCount; ++w) {
        const uint32_t blocksInWord = std::min<uint32_t>(64, chunk->blockCount - 64 * w);
        chunk->free[w] = blocksInWord == 64 ? ~uint64_t{0} : (uint64_t{1} << blocksInWord) - 1;
    }
    poison(chunk->firstBlock, chunk->blockCount * pool.blockBytes);
    if (pool.lastChunk != nullptr) {
        pool.lastChunk->nextChunk = chunk;
    } else {
        pool.chunks = chunk;
    }
    pool.lastChunk = chunk;
    pool.freeBlocks += chunk->blockCount;
    pool.cursorChunk = chunk;
    pool.cursorWord = 0;
    return true;
}

// The next free block, not zero-filled yet.
void* takeRawBlockFrom(BlockPool& pool) {
    if (pool.freeBlocks == 0 && !addChunk(pool)) {
        return nullptr;
    }
    // There is a free block somewhere: scan forward from the cursor, wrapping around.
    ChunkHeader* chunk = pool.cursorChunk != nullptr ? pool.cursorChunk : pool.chunks;
    uint32_t word = pool.cursorWord;
    while (true) {
        while (word < chunk->wordCount && chunk->free[word] == 0) {
            ++word;
        }
        if (word < chunk->wordCount) {
            break;
        }
        chunk = chunk->nextChunk != nullptr ? chunk->nextChunk : pool.chunks;
        word = 0;
    }
    assert(chunk->pool == &pool && word < chunk->wordCount);
    const int bit = __builtin_ctzll(chunk->free[word]);
    chunk->free[word] &= chunk->free[word] - 1;
    pool.cursorChunk = chunk;
    pool.cursorWord = word;
    --pool.freeBlocks;
    ++pool.liveBlocks;
    void* block =
        chunk->firstBlock + (size_t{64} * word + static_cast<size_t>(bit)) * pool.blockBytes;
    unpoison(block, pool.blockBytes);
    return block;
}

void* takeBlockFrom(BlockPool& pool) {
    void* block = takeRawBlockFrom(pool);
    if (block != nullptr) {
        std::memset(block, 0, pool.blockBytes);
    }
    return block;
}

// Serialises the takes of reserveBlocks, which several threads may call at once.
std::mutex reservationMutex;

void releaseChunks(BlockPool& pool) {
    while (pool.chunks != nullptr) {
        ChunkHeader* chunk = pool.chunks;
        pool.chunks = chunk->nextChunk;
        unpoison(chunk, ChunkBytes);
        std::free(chunk);
    }
    pool.lastChunk = nullptr;
    pool.cursorChunk = nullptr;
    pool.cursorWord = 0;
    pool.freeBlocks = 0;
}

} // namespace

void* takeBlock(size_t bytes) {
    BlockPool* pool = poolFor(roundedBlockBytes(bytes));
    return pool != nullptr ? takeBlockFrom(*pool) : nullptr;
}

size_t reserveBlocks(size_t bytes, void** blocks, size_t n) {
    const std::lock_guard<std::mutex> lock(reservationMutex);
    BlockPool* pool = poolFor(roundedBlockBytes(bytes));
    size_t taken = 0;
    while (pool != nullptr && taken < n) {
        void* block = takeRawBlockFrom(*pool);
        if (block == nullptr) {
            break;
        }
        blocks[taken++] = block;
    }
    return taken;
}

void returnBlock(void* block) {
    assert(block != nullptr);
    const auto address = reinterpret_cast<uintptr_t>(block);
    auto* chunk = reinterpret_cast<ChunkHeader*>(address & ~(uintptr_t{ChunkBytes} - 1));
    assert(isPoolBlock(chunk, block));
    BlockPool& pool = *chunk->pool;
    const auto index = static_cast<size_t>(static_cast<unsigned char*>(block) - chunk->firstBlock) /
                       pool.blockBytes;
    const uint64_t bit = uint64_t{1} << (index % 64);
    assert((chunk->free[index / 64] & bit) == 0); // the block is in use
    chunk->free[index / 64] |= bit;
    poison(block, pool.blockBytes);
    ++pool.freeBlocks;
    --pool.liveBlocks;
    if (pool.liveBlocks == 0) {
        releaseChunks(pool);
    }
}
