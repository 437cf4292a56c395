// The iso-value of the surface: the average function value at the input points, each point
// taking the value of the finest octant (or, with pts_node, the finest node) that holds it.
#pragma once

#include <cstdint>

// 0 at program start; set only by averageValueAtPoints' callers.
extern double isoValue;

// Prints "calc average func val at pts\n", walks the whole tree and returns sum / count (in
// single precision, widened). No point counted gives a value that is not a number.
double averageValueAtPoints();

// Stage function: ignores its range and sets isoValue = averageValueAtPoints().
void isoValueStage(int32_t start, int32_t end);

// Back to the program-start value (for repeated runs in one process).
void resetIsoValue();
