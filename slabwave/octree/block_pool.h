// Fixed-size blocks for the tree's nodes, carved from large chunks instead of being allocated
// one by one. Only the tree's lifetime functions (tree.h) call these.
#pragma once

#include <cstddef>

// A zero-filled block of at least bytes bytes, 8-byte aligned, from the pool of its rounded
// size (freed blocks of that pool included). Null when memory is exhausted or the block
// would not fit in a chunk.
void* takeBlock(size_t bytes);

// For several threads taking blocks at once (and nothing else touching the pools meanwhile):
// up to n blocks of the pool for bytes into blocks, NOT zero-filled (the taker fills each block
// with zeros when it puts it to use), under a lock. Returns how many it took; fewer than n
// when memory is exhausted. Blocks left unused go back through returnBlock.
size_t reserveBlocks(size_t bytes, void** blocks, size_t n);

// Gives a block from takeBlock back to its pool, whatever block size is current; the pool
// returns its memory once no block of it is in use. The block must be in use.
void returnBlock(void* block);
