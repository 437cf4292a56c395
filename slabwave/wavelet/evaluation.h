// Evaluation of the indicator function at the octants of the nodes of a slab: each node's
// functionValues, and its sideFlags when the iso-value cut is on.
#pragma once

#include "slabwave/octree/haar_synthesis.h"
#include "slabwave/octree/oct_node.h"

#include <cstdint>

// Stage function: prints "eval slab %d/%d\n" and evaluates, with the Haar basis, every node
// whose z range meets [start, end), from the root down.
void evalSlabHaar(int32_t start, int32_t end);

// The Haar recursion below one node of the given edge and lower z (cells); parentValue is the
// value of the node's octant in its parent (0 for the root).
void evalHaar(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z,
              float parentValue);

// Sets the node's sideFlags from its children's flags and, where a child is missing, from its
// octant value against the iso-value: SideAtOrAbove or SideBelow (a value that does not
// compare counts as below).
void setSideFlags(OctNode* node, const float* octantValues);

// setSideFlags, only with above_below on and blur off (the blur sets them from the blurred
// values); otherwise does nothing.
void updateSideFlags(OctNode* node, const float* octantValues);
