#include "meshweld/weld_records.h"

#include "common/mesh_record_blocks.h"

#include <algorithm>
#include <cstddef>

namespace {

// The welded indices of the most recent vertex records of one file, in a ring of window
// entries: vertex record n (counted from 0 in the file) sits at n % window.
class RecentVertices {
  public:
    explicit RecentVertices(int32_t window)
        : window_(window < 1 ? 1 : window), indices_(static_cast<size_t>(window_)) {}

    void push(int32_t index) {
        indices_[static_cast<size_t>(count_ % window_)] = index;
        ++count_;
    }
    int64_t count() const { return count_; }
    int32_t window() const { return window_; }
    // Index of the vertex record that a reference back (from 1 up to the window and the
    // count) names.
    int32_t back(int64_t distance) const {
        return indices_[static_cast<size_t>((count_ - distance) % window_)];
    }

  private:
    int32_t window_;
    std::vector<int32_t> indices_;
    int64_t count_ = 0;
};

// Welds one complete record (hash: that of its bits, for a vertex record); returns EndOfFile
// when it was taken in, else why not.
WeldEnd weldRecord(const unsigned char* record, uint64_t hash, RecentVertices& recent,
                   WeldedMesh& mesh, WeldFileResult& result) {
    if (record[0] == 0) {
        const VertexBits bits = {meshRecordWord(record, 0), meshRecordWord(record, 1),
                                 meshRecordWord(record, 2)};
        const int32_t index = mesh.vertices.indexOf(bits, hash);
        if (index < 0) {
            return WeldEnd::TooManyVertices;
        }
        recent.push(index);
        return WeldEnd::EndOfFile;
    }
    Triangle triangle{};
    for (int corner = 0; corner < 3; ++corner) {
        const auto reference = static_cast<int32_t>(meshRecordWord(record, corner));
        const int64_t distance = -static_cast<int64_t>(reference);
        if (distance < 1 || distance > recent.count() || distance > recent.window()) {
            result.reference = reference;
            result.vertexRecordsBefore = recent.count();
            return distance >= 1 && distance <= recent.count() ? WeldEnd::ReferenceTooFar
                                                               : WeldEnd::BadReference;
        }
        triangle[static_cast<size_t>(corner)] = recent.back(distance);
    }
    if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2]) {
        ++mesh.droppedTriangles;
    } else {
        if (record[0] == FarTriangleTag) {
            mesh.farTriangles.push_back(static_cast<int64_t>(mesh.triangles.size()));
        }
        mesh.triangles.push_back(triangle);
    }
    return WeldEnd::EndOfFile;
}

} // namespace

WeldFileResult weldMeshRecords(std::istream& in, WeldedMesh& mesh, int32_t referenceWindow) {
    WeldFileResult result;
    RecentVertices recent(referenceWindow);
    MeshRecordBlocks blocks(in);
    // The hashes of a block's vertex records, computed first, so that each lookup can ask for
    // the slot of the one a few records on while it waits for its own.
    std::vector<uint64_t> hashes(static_cast<size_t>(MeshRecordBlocks::RecordsPerBlock));
    constexpr int64_t Ahead = 8;
    for (;;) {
        const int64_t wholeRecords = blocks.next();
        hashes.resize(static_cast<size_t>(std::max<int64_t>(wholeRecords, 0)));
        for (int64_t i = 0; i < wholeRecords; ++i) {
            const unsigned char* record = blocks.record(i);
            hashes[static_cast<size_t>(i)] =
                record[0] == 0
                    ? VertexMap::hashOf({meshRecordWord(record, 0), meshRecordWord(record, 1),
                                         meshRecordWord(record, 2)})
                    : 0;
        }
        for (int64_t i = 0; i < wholeRecords; ++i) {
            if (i + Ahead < wholeRecords && blocks.record(i + Ahead)[0] == 0) {
                mesh.vertices.prefetch(hashes[static_cast<size_t>(i + Ahead)]);
            }
            const WeldEnd end =
                weldRecord(blocks.record(i), hashes[static_cast<size_t>(i)], recent, mesh, result);
            if (end != WeldEnd::EndOfFile) {
                result.end = end;
                return result;
            }
            ++result.recordsWelded;
        }
        switch (blocks.state()) {
        case MeshRecordInput::More:
            break;
        case MeshRecordInput::EndOfFile:
            return result;
        case MeshRecordInput::CutRecord:
            result.end = WeldEnd::CutRecord;
            result.cutRecordBytes = blocks.cutRecordBytes();
            return result;
        case MeshRecordInput::ReadFailure:
            result.end = WeldEnd::ReadFailure;
            return result;
        }
    }
}
