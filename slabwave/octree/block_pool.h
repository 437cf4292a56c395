// Fixed-size blocks for the tree's nodes, carved from large chunks instead of being allocated
// one by one. Only the tree's lifetime functions (tree.h) call these.
#pragma once

#include <cstddef>

// A zero-filled block of at least bytes bytes, 8-byte aligned, from the pool of its rounded
// size (freed blocks of that pool included). Null when memory is exhausted or the block
// would not fit in a chunk.
void* takeBlock(size_t bytes);

// Gives a block from takeBlock back to its pool, whatever block size is current; the pool
// returns its memory once no block of it is in use. The block must be in use.
void returnBlock(void* block);
