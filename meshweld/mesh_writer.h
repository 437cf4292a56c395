// Writing a welded mesh as binary little-endian PLY or as OBJ text.
#pragma once

#include "common/stream_axis.h"
#include "meshweld/weld_records.h"

#include <ostream>

// Writes the PLY header
//   ply / format binary_little_endian 1.0 / element vertex N / property float x, y, z /
//   element face M / property list uchar int vertex_indices / end_header
// (one item a line, each ended by '\n'), then N vertices of 12 bytes (x, y, z as binary32,
// the bits exactly as they were read) and M faces of 13 bytes (the count byte 3, then three
// 0-based int32 indices), all little-endian. Returns whether out is still good afterwards.
//
// Both writers take the stream axis of the frame the welded vertices are in and write every
// vertex through turnBackFromStreamAxis (common/stream_axis.h); StreamAxisZ writes them as welded.
bool writePly(std::ostream& out, const WeldedMesh& mesh, int streamAxis = StreamAxisZ);

// Writes one line "v x y z" per vertex, then one line "f a b c" per triangle with 1-based
// indices, each ended by '\n'. Coordinates use the shortest decimal text that reads back as
// the same binary32 value, so the text keeps the welded vertices exact. Returns whether out is
// still good afterwards.
bool writeObj(std::ostream& out, const WeldedMesh& mesh, int streamAxis = StreamAxisZ);
