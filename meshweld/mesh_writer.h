// Writing a welded mesh as PLY (binary little-endian or ASCII), OBJ, STL (binary or ASCII) or
// OFF text.
#pragma once

#include "common/coordinate_shift.h"
#include "common/stream_axis.h"
#include "meshweld/weld_records.h"

#include <ostream>
#include <string_view>

enum class MeshFormat { Ply, Obj, Stl, Off };

struct MeshWriteOptions {
    // The frame of the welded vertices (see below); StreamAxisZ writes them as welded.
    int streamAxis = StreamAxisZ;
    // PLY and STL as text instead of binary; OBJ and OFF are always text.
    bool isAscii = false;
    // PLY and OBJ: a unit normal per vertex, from the faces around it (vertexNormals).
    bool hasNormals = false;
    // The global shift of the output frame (after the turn back), added to every coordinate in
    // double precision (one rounding). When it is not zero, PLY positions become
    // "property double x" (y, z), binary or text, and every text format writes them as the
    // shortest decimals that read back as the same doubles (writeShortestPlain); binary STL,
    // which holds floats only, gets them rounded to float. Normals stay floats.
    CoordinateShift shift;
};

// The format that the extension of an output name names, in any letter case: .ply, .obj, .stl
// or .off. Returns false, leaving format unchanged, for any other name.
bool meshFormatOfName(std::string_view name, MeshFormat& format);

// Whether the format with these options is text (the file is then opened in text mode).
bool isTextFormat(MeshFormat format, const MeshWriteOptions& options);

// Writes the mesh in the format. PLY and OBJ without normals or ASCII are exactly writePly and
// writeObj below. With normals, PLY vertices get the properties nx, ny, nz after z, and OBJ
// gets one "vn nx ny nz" line per vertex after the "v" lines and faces "f a//a b//b c//c".
// ASCII PLY has the same header with "format ascii 1.0", a line "x y z [nx ny nz]" per vertex
// and "3 a b c" per face (0-based). STL has one facet per triangle with the triangle's unit
// normal ((0, 0, 0) when it has no area): binary, an 80-byte header (text, then zero bytes,
// never starting with "solid"), the uint32 facet count and 50 bytes per facet (normal, three
// corners, a zero uint16), little-endian; or ASCII "solid mesh" ... "endsolid mesh". OFF is
// "OFF", then "V F 0", a line "x y z" per vertex and "3 a b c" per face (0-based). Every
// number in text is the shortest decimal that reads back as the same binary32 value. Returns
// whether out is still good afterwards.
bool writeMesh(std::ostream& out, const WeldedMesh& mesh, MeshFormat format,
               const MeshWriteOptions& options);

// Writes the PLY header
//   ply / format binary_little_endian 1.0 / element vertex N / property float x, y, z /
//   element face M / property list uchar int vertex_indices / end_header
// (one item a line, each ended by '\n'), then N vertices of 12 bytes (x, y, z as binary32,
// the bits exactly as they were read) and M faces of 13 bytes (the count byte 3, then three
// 0-based int32 indices), all little-endian. Returns whether out is still good afterwards.
//
// Both writers take the stream axis of the frame the welded vertices are in and write every
// vertex through turnBackFromStreamAxis (common/stream_axis.h); StreamAxisZ writes them as welded.
// Both also take the shift as MeshWriteOptions does.
bool writePly(std::ostream& out, const WeldedMesh& mesh, int streamAxis = StreamAxisZ,
              const CoordinateShift& shift = {});

// Writes one line "v x y z" per vertex, then one line "f a b c" per triangle with 1-based
// indices, each ended by '\n'. Coordinates use the shortest decimal text that reads back as
// the same binary32 value, so the text keeps the welded vertices exact. Returns whether out is
// still good afterwards.
bool writeObj(std::ostream& out, const WeldedMesh& mesh, int streamAxis = StreamAxisZ,
              const CoordinateShift& shift = {});
