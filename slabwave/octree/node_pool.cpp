#include "slabwave/octree/node_pool.h"

#include "common/exit_status.h"
#include "slabwave/octree/octant_step.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Tree tree;

namespace {

// Neighbour slot of the opposite direction: -x <-> +x, -y <-> +y, -z <-> +z.
int oppositeSlot(int slot) {
    return slot ^ 1;
}

// Nodes are carved from large chunks instead of being allocated one by one. A pool serves
// one block size. Each chunk keeps a bitmap of its free blocks, and the pool hands blocks out
// next-fit: it scans forward from where the last block came from, in address order through
// the chunk and then through the following chunks. Blocks freed by the release of a finished
// slab are thus reused by the nodes of the next slabs, and nodes made one after the other
// mostly lie side by side, as the walks and the neighbour lookups like them. A block is
// zero-filled when it is handed out.
//
// Every chunk is aligned to its own size and starts with its header, so a block finds its
// chunk and pool from its address alone, even when the node layout (and with it the block
// size) has changed since the block was handed out. A pool whose last block is freed
// returns its chunks.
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

[[noreturn]] void outOfMemory() {
    std::fprintf(stderr, "out of memory after %lld octree nodes of %d bytes; stopping\n",
                 static_cast<long long>(tree.liveNodes), nodeLayout.nodeSize);
    std::exit(ExitOutOfMemory);
}

size_t blockBytesFor(int32_t nodeSize) {
    const size_t bytes = nodeSize > 0 ? static_cast<size_t>(nodeSize) : 1;
    const size_t rounded = (bytes + BlockAlignment - 1) / BlockAlignment * BlockAlignment;
    return rounded < SmallestBlockBytes ? SmallestBlockBytes : rounded;
}

BlockPool& poolFor(size_t blockBytes) {
    if (currentPool != nullptr && currentPool->blockBytes == blockBytes) {
        return *currentPool;
    }
    for (BlockPool* pool = firstPool; pool != nullptr; pool = pool->nextPool) {
        if (pool->blockBytes == blockBytes) {
            currentPool = pool;
            return *currentPool;
        }
    }
    if (blockBytes > ChunkBytes - ChunkHeaderBytes) {
        outOfMemory(); // a node larger than a chunk cannot be carved from one
    }
    auto* pool = new (std::nothrow) BlockPool;
    if (pool == nullptr) {
        outOfMemory();
    }
    pool->blockBytes = blockBytes;
    pool->nextPool = firstPool;
    firstPool = pool;
    currentPool = pool;
    return *currentPool;
}

void addChunk(BlockPool& pool) {
    void* memory = std::aligned_alloc(ChunkBytes, ChunkBytes);
    if (memory == nullptr) {
        outOfMemory();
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
}

void* takeBlock(BlockPool& pool) {
    if (pool.freeBlocks == 0) {
        addChunk(pool);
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
    const int bit = __builtin_ctzll(chunk->free[word]);
    chunk->free[word] &= chunk->free[word] - 1;
    pool.cursorChunk = chunk;
    pool.cursorWord = word;
    --pool.freeBlocks;
    ++pool.liveBlocks;
    void* block =
        chunk->firstBlock + (size_t{64} * word + static_cast<size_t>(bit)) * pool.blockBytes;
    unpoison(block, pool.blockBytes);
    std::memset(block, 0, pool.blockBytes);
    return block;
}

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

void returnBlock(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    auto* chunk = reinterpret_cast<ChunkHeader*>(address & ~(uintptr_t{ChunkBytes} - 1));
    BlockPool& pool = *chunk->pool;
    const auto index = static_cast<size_t>(static_cast<unsigned char*>(block) - chunk->firstBlock) /
                       pool.blockBytes;
    chunk->free[index / 64] |= uint64_t{1} << (index % 64);
    poison(block, pool.blockBytes);
    ++pool.freeBlocks;
    --pool.liveBlocks;
    if (pool.liveBlocks == 0) {
        releaseChunks(pool);
    }
}

} // namespace

OctNode* createNode() {
    void* block = takeBlock(poolFor(blockBytesFor(nodeLayout.nodeSize)));
    ++tree.liveNodes;
    if (tree.liveNodes > tree.peakNodes) {
        tree.peakNodes = tree.liveNodes;
    }
    return static_cast<OctNode*>(block);
}

void freeNode(OctNode* node) {
    if (node != nullptr) {
        --tree.liveNodes;
        returnBlock(node);
    }
}

void createRoot() {
    releaseTree();
    tree.root = createNode();
}

void releaseTree() {
    if (tree.root != nullptr) {
        releaseDescendants(tree.root);
        freeNode(tree.root);
        tree.root = nullptr;
    }
    tree.liveNodes = 0;
    tree.peakNodes = 0;
}

void insertPoint(OctNode* node, Vec3f p, int32_t maxDepth, int32_t depth, Vec3f corner,
                 Vec3f extent, int32_t weight) {
    // Iterative descent; the counts of the nodes on the path are raised in the same order as
    // a recursion would raise them on the way back (the order is not observable).
    while (true) {
        const OctantStep step = octantOf(p, corner, extent);
        const int k = step.index;
        if (runConfig.pts_node) {
            *nodePointCount(node) += weight;
        } else {
            octantCounts(node)[k] += weight;
        }
        if (depth >= maxDepth) {
            return;
        }
        OctNode** slots = children(node);
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        corner = step.corner;
        extent = step.extent;
        node = slots[k];
        ++depth;
    }
}

void unlinkNeighbours(OctNode* node) {
    if (runConfig.wavelet != Wavelet::Daub4) {
        return;
    }
    for (int slot = 0; slot < 6; ++slot) {
        OctNode* other = neighbour(node, slot);
        if (other != nullptr) {
            setNeighbour(other, oppositeSlot(slot), nullptr);
        }
    }
}

void releaseDescendants(OctNode* node) {
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            releaseChild(node, k);
        }
    }
}

void releaseChild(OctNode* parent, int k) {
    OctNode** slots = children(parent);
    OctNode* child = slots[k];
    if (child == nullptr) {
        return;
    }
    unlinkNeighbours(child);
    releaseDescendants(child);
    freeNode(child);
    slots[k] = nullptr;
}

void cutBelowSlabDepth(OctNode* node, int32_t depth) {
    if (depth >= runConfig.slabDepth) {
        releaseDescendants(node);
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            cutBelowSlabDepth(slots[k], depth + 1);
        }
    }
}

void fillIn(int32_t depth, OctNode* node) {
    if (depth >= runConfig.slabDepth) {
        return;
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        fillIn(depth + 1, slots[k]);
    }
}

void releaseFineLevels(OctNode* node, int32_t size, int32_t zStart, int32_t end, int32_t depth) {
    if (node == nullptr) {
        return;
    }
    if (depth >= runConfig.slabDepth) {
        if (zStart + size <= end) {
            releaseDescendants(node);
        }
        return;
    }
    const int32_t half = size / 2;
    OctNode** slots = children(node);
    if (zStart < end) {
        for (int k = 0; k < 4; ++k) {
            releaseFineLevels(slots[k], half, zStart, end, depth + 1);
        }
    }
    if (zStart + half < end) {
        for (int k = 4; k < 8; ++k) {
            releaseFineLevels(slots[k], half, zStart + half, end, depth + 1);
        }
    }
}

void releaseFinishedSlabs(OctNode* node, int32_t size, int32_t zStart, int32_t end) {
    if (node == nullptr) {
        return;
    }
    const int32_t half = size / 2;
    OctNode** slots = children(node);
    if (zStart < end) {
        for (int k = 0; k < 4; ++k) {
            if (zStart + size > end) {
                releaseFinishedSlabs(slots[k], half, zStart, end);
            } else {
                releaseChild(node, k);
            }
        }
    }
    if (zStart + half < end) {
        for (int k = 4; k < 8; ++k) {
            if (zStart + size + half > end) {
                releaseFinishedSlabs(slots[k], half, zStart + half, end);
            } else {
                releaseChild(node, k);
            }
        }
    }
}
