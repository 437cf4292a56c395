// The iso-value of the surface: the average function value at the input points, each point
// taking the value of the finest octant (or, with pts_node, the finest node) that holds it.
#pragma once

#include <cstdint>

// 0 at program start; set only by updateIsoValue (and resetIsoValue).
extern double isoValue;

// Prints "calc average func val at pts\n", walks the whole tree and returns sum / count (in
// single precision, widened). No point counted gives a value that is not a number.
double averageValueAtPoints();

// Sets isoValue = averageValueAtPoints(): the one place the surface's iso-value is chosen, once
// the tree holds the values it is cut at (after the first pass, after each blurred slab without
// streaming, or as a stage of the second pass).
void updateIsoValue();

// Stage function: ignores its range and calls updateIsoValue().
void isoValueStage(int32_t start, int32_t end);

// Back to the program-start value (for repeated runs in one process).
void resetIsoValue();
