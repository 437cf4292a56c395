// Conversion of binary mesh records (13 bytes: a tag, then three 32-bit values) to OBJ lines.
#pragma once

#include "common/binary_mesh_record.h"

#include <cstdint>
#include <istream>
#include <ostream>

// Why a conversion stopped.
enum class MeshTextEnd {
    EndOfFile,   // the input ended after a complete record (or was empty)
    CutRecord,   // the input ended inside a record; that record was not written
    ReadFailure, // reading failed for a reason other than the end of the input
    WriteFailure // the output stream failed
};

struct MeshTextResult {
    MeshTextEnd end = MeshTextEnd::EndOfFile;
    // Complete records read and written as lines. The first record not converted starts at byte
    // offset MeshRecordBytes * recordsConverted of the input.
    int64_t recordsConverted = 0;
    // With CutRecord: how many bytes (1 to 12) of the last record the input held.
    int32_t cutRecordBytes = 0;
};

// Reads records from in until it ends and writes one OBJ line per complete record to out, in
// input order: "v x y z" for a vertex, "f a b c" for a triangle, each ended by '\n'. Floats are
// written as a default-formatted output stream writes a float (general notation, 6 significant
// digits), integers in decimal, references unchanged. Reads and writes in large blocks (constant
// memory, whatever the input size) and flushes out once at the end. A record cut short by the
// end of the input, or bytes after a failed read, produce no line.
MeshTextResult convertMeshRecords(std::istream& in, std::ostream& out);
