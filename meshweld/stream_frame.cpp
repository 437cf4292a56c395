/*
 * Derives the stream axis of a point file from the box in its header.
 */
#include "meshweld/stream_frame.h"

#include "common/point_file.h"

bool readStreamAxis(std::istream& in, int& streamAxis) {
    PointFileHeader header;
    if (!readPointHeader(in, header)) {
        return false;
    }
    streamAxis = chooseStreamAxis(header.boxMin, header.boxMax);
    return true;
}
