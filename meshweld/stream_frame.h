// The frame of the user's cloud: cloudorder turns a point file so that the longest side of its
// box lies along z, and slabwave writes its mesh in that turned frame. readStreamAxis finds the
// turn from the unsorted point file's header; turnBackFromStreamAxis (common/stream_axis.h)
// undoes it on the welded vertices.
#pragma once

#include "common/stream_axis.h"

#include <istream>

// Reads the 28-byte header of a point stream file from in and chooses its stream axis exactly
// as cloudorder does (chooseStreamAxis on the header's box). Returns false, leaving streamAxis
// unchanged, when fewer than 28 bytes were there.
bool readStreamAxis(std::istream& in, int& streamAxis);
