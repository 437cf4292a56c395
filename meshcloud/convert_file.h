// One argument of meshcloud: picks the reader by the input name's extension and writes the
// point file beside the input.
#pragma once

#include "meshcloud/las_reader.h"
#include "meshcloud/obj_reader.h"
#include "meshcloud/ply_reader.h"
#include "meshcloud/point_list.h"
#include "meshcloud/text_cloud_reader.h"

#include <ostream>
#include <string>

enum class InputFormat { Obj, Ply, TextCloud, PointList, Las };

// The reader for an input name, by its ending in any letter case: ".ply" is PLY, ".xyzn" and
// ".npts" are text point clouds, ".pts" is probed (a point stream file or a scanner's text
// point list), ".las" and ".laz" are LAS, anything else is read as OBJ.
InputFormat inputFormatOf(const std::string& inputName);

// The output name of an OBJ argument: without its last three characters, followed by "pts"; a
// name shorter than three characters keeps all of them.
std::string pointFileNameFor(const std::string& objName);

// The output name: for OBJ, pointFileNameFor (the last three characters replaced by "pts");
// for the other formats, the name without its extension, followed by ".pts", and for a ".pts"
// input, followed by ".stream.pts".
std::string outputNameFor(const std::string& inputName);

// Converts an OBJ file (see readObj). An input that cannot be opened or read, an output name
// equal to the input's, or an output that cannot be written gives a message on err, leaves any
// existing output file untouched and returns false. Faces skipped for a vertex number outside
// the vertex list and overlong lines are named on err; the point file is still written without
// them, and the result is false.
bool convertObjFile(const std::string& objName, std::ostream& out, std::ostream& err,
                    const ObjReadOptions& options = {});

// Converts a PLY file (see readPly). An input that cannot be opened, is refused or is broken,
// or an output that cannot be written, gives one message on err and leaves any existing output
// file untouched; the result is false. Faces skipped for bad vertex indices and cloud vertices
// skipped for non-finite values are named on err; the point file is still written without them,
// and the result is false.
bool convertPlyFile(const std::string& plyName, std::ostream& out, std::ostream& err,
                    const PlyReadOptions& options = {});

// Converts a text point cloud (see readTextCloud). An input that cannot be opened or read, or
// an output that cannot be written, gives a message on err, leaves any existing output file
// untouched and returns false. Malformed lines are named on err; the point file is still
// written without them, and the result is false.
bool convertTextCloudFile(const std::string& cloudName, std::ostream& out, std::ostream& err,
                          const TextCloudOptions& options = {});

// Converts a ".pts" input after probing it (probePointList): a text point list with normals is
// read as a text point cloud (see readTextCloud; a first line holding only the point count is
// skipped) into outputNameFor(name). Any other kind, a point stream file already, a list
// without normals or neither, is named on err and gives no file; the result is false.
bool convertPointListFile(const std::string& listName, std::ostream& out, std::ostream& err,
                          const TextCloudOptions& options = {});

// Converts a LAS file (see readLas). A name ending in ".laz" is refused at once as compressed;
// otherwise as convertPlyFile. Points left out (not finite) make the result false, the point
// file still written without them.
bool convertLasFile(const std::string& lasName, std::ostream& out, std::ostream& err,
                    const LasReadOptions& options = {});

// Converts one argument with the reader its name picks; true when it was converted whole.
// When records were left out (the point file is written without them), a last line on err
// says how many: "meshcloud: NAME: N records left out; M points written to OUT".
bool convertFile(const std::string& inputName, std::ostream& out, std::ostream& err);
