// One cloudnormals run on named files: checks the input, estimates its normals through a
// temporary file and reports.
#pragma once

#include "cloudnormals/estimate_normals.h"
#include "common/coordinate_shift.h"
#include "common/stream_axis.h"

#include <string>

// What the command line asks of one run. The viewpoint is in the user's coordinates: turned by
// streamAxis (as cloudorder turned the cloud) and less the file's global shift, in double
// precision, it becomes options.viewpoint. options.up is already in the file's frame.
struct NormalRequest {
    NormalOptions options;
    bool hasViewpoint = false;
    CoordinateShift viewpoint;
    int streamAxis = StreamAxisZ;
    // Leave a file where every record has a normal as it is, and otherwise estimate only the
    // zero normals, keeping the others (in place only).
    bool onlyIfMissing = false;
};

// Whether any of the next count records of in has the normal (0, 0, 0); reads until it finds
// one or the records end.
bool anyNormalMissing(std::istream& in, int64_t count);

// Estimates the normals of the z-sorted point file inputName and writes the result to
// outputName (which may be inputName), under a temporary name that takes the final one only once
// every record is written; the input's global shift (side file) goes with it to outputName's
// side file. With onlyIfMissing, a file where every record has a normal is left as it is, and
// in another only the zero normals are estimated (outputName must then be inputName). Prints the
// report on standard output, failures on standard error, and returns the exit status: on failure
// outputName is left as it was.
int estimateNormalsFile(const std::string& inputName, const std::string& outputName,
                        const NormalRequest& request);
