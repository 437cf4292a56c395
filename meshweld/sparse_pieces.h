// Dropping pieces of a welded mesh that few points support: the bubbles a reconstruction grows
// around outliers have the size of small surfaces, but hardly any points lie on them.
#pragma once

#include "common/work_threads.h"
#include "meshweld/mesh_pieces.h"
#include "meshweld/small_pieces.h"
#include "meshweld/weld_records.h"

#include <istream>

// The fraction of the largest piece's points per unit area below which a piece counts as
// unsupported.
inline constexpr double SparsePieceShare = 0.1;

// Splits the mesh into pieces (triangles connected through shared vertices), counts for each
// the records of the point stream file read from points (its header included, positions in the
// frame of the mesh) that fall into the grid cells holding its vertices (a position that is not
// finite falls into none) (cells twice the mean edge long), and drops every closed piece (every
// piece, with openToo) whose points per unit area are below SparsePieceShare of the largest piece's
// (by triangles), with the vertices only it used; the rest keeps its order, vertices renumbered in
// order of first use. Returns false, leaving the mesh as it is, when the points cannot be read
// whole (short header or records) or the header's count is negative. With threads, the points
// are looked up on all of them; the result is the same for any count.
// With split holding splitIntoPieces(mesh) (as dropSmallClosedPieces leaves it), the pieces are
// taken from it instead of split again; one without roots is not used. Either way it is left
// holding the split of the mesh when this returns true having dropped no piece (the mesh as it
// was), and nothing when a piece was dropped or the points could not be read.
bool dropSparsePieces(WeldedMesh& mesh, std::istream& points, bool openToo, DroppedPieces& dropped,
                      WorkThreads* threads = nullptr, MeshPieces* split = nullptr);
