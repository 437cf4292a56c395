// Reading the point file slab by slab: two independent streams on the same file (A feeds
// tree building, B the coefficients), each with a one-point look-ahead that hands the point
// that ended a slab to the next slab, and the normalisation of coordinates from the header.
#pragma once

#include "common/point_file.h"
#include "common/vec3f.h"
#include "common/work_threads.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/config/run_status.h"
#include "slabwave/wavelet/stream_point.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Records a stretch read on the piece threads holds at most, unless set lower.
inline constexpr size_t PieceStretchRecords = 32768;
// Fewer records than this are not worth sharing out.
inline constexpr size_t PieceMinimumRecords = 2048;

// One stream on the point file, with its own read buffer and look-ahead point.
struct PointStream {
    std::FILE* file = nullptr;
    std::vector<unsigned char> buffer;
    size_t bufferBegin = 0;
    size_t bufferEnd = 0;
    int64_t fileOffset = 0; // where the file's bytes after the buffer's end begin
    StreamPoint heldPoint;
    bool held = false;       // heldPoint was read but not consumed yet
    int64_t recordsRead = 0; // records read from the file in this pass
    float lastZ = 0.0f;      // file z of the last record read, for the order check
    // A stream read on a thread of its own keeps its first fault here instead of reporting it;
    // the thread that started the reading reports it (reportHeldFault).
    bool holdsFaults = false;
    std::string heldFault;
    // With pieceThreads, long stretches of records are read and decoded a piece per thread
    // (decodeRecordPieces) into pieceBytes and piecePoints; without, on the calling thread.
    std::unique_ptr<WorkThreads> pieceThreads;
    int pieceThreadsWanted = 1;                       // as last set by setPieceThreads
    size_t pieceStretchRecords = PieceStretchRecords; // likewise
    std::vector<unsigned char> pieceBytes;
    std::vector<StreamPoint> piecePoints;
    // With pieceTagger, the piece threads also tag the points they decode from their positions
    // (pieceTagger(points, n, tags) writes tags[i] for points[i]; pieceTags[i] is the tag of
    // piecePoints[i]), for the consumer to take with pieceTagsOf.
    std::function<void(const StreamPoint*, size_t, uint32_t*)> pieceTagger;
    std::vector<uint32_t> pieceTags;
};

inline PointStream streamA;
inline PointStream streamB;

// How a point file looks before a run starts.
enum class PointFileCheck {
    Usable,     // header and size are sound
    Unopenable, // cannot be opened: the passes run empty, as if the cloud had no points
    Malformed   // reported on standard error; the run must not start
};

// Which file a run reads, as the file system knows it: both passes must read the same bytes,
// so a file replaced (renamed over, or rewritten in place) during the run is noticed.
struct PointFileIdentity {
    bool isKnown = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0; // last modification
    int64_t changedNanoseconds = 0;  // last change of contents or attributes
};

// The identity of the run's point file, recorded by the driver from checkPointFile; unknown
// outside a run (then streams open without the check).
inline PointFileIdentity pointFileIdentity;

// Opens the file once and checks what the reading relies on: a whole header, a record count
// that is not negative and that the file's size holds, finite box corners with maximum not
// below minimum, and (when there are records) a box whose padded cube has a finite, non-zero
// edge with a finite float reciprocal. The first problem found is reported on standard error
// through failRun, naming the file, and gives Malformed. With identity given, records there
// the identity of the file it opened.
PointFileCheck checkPointFile(const std::string& path, PointFileIdentity* identity = nullptr);

// Opens a stream on the file (binary), positioned at its start. False when it cannot be opened.
// While pointFileIdentity is known, a file that is no longer that one (another file under the
// name, or the same one changed since) is not read: the run is marked failed with a message
// naming the file, and false is returned.
bool openPointStream(PointStream& stream, const std::string& path);

// While pointFileIdentity is known: when the name still leads to the same file but its size or
// times have changed (rewritten in place while it was read), marks the run failed naming the file.
void checkPointFileUnchanged(const std::string& path);
void closePointStream(PointStream& stream);

// Pads a box by a tenth of its extent on each side and grows it into a cube about its centre.
// Where single precision loses that padding (a small box far from the origin) so that the box's
// own corners would normalise outside the unit cube, the cube grows further until they do not.
void normaliseBox(Vec3f& lo, Vec3f& hi);

// Reads both streams' headers in the interleaved order (box of A, box of B, count of A, count
// of B) and sets the process-wide normalisation. False when a header is cut short.
bool readHeaders(PointStream& a, PointStream& b);

// The next point: the held one if any (clearing the flag), otherwise the next record with its
// position normalised; weight keeps what point held. False when the file ended early or its
// records are out of z order or not finite (the run is then marked failed).
bool readPoint(PointStream& stream, StreamPoint& point);

// Reports the fault a stream held (see PointStream::holdsFaults) as the run's failure, and
// clears it; nothing when there is none.
void reportHeldFault(PointStream& stream);

// The point's z in cell units, single precision, in the order subtract, multiply, divide.
inline float slabCoordinate(const StreamPoint& p) {
    return (p.position.z - runConfig.domainMin.z) * static_cast<float>(runConfig.cellsPerAxis) /
           (runConfig.domainMax.z - runConfig.domainMin.z);
}

// Decodes records straight from the stream's buffer into points, at most n of them, as readPoint
// would, and stops at the first point at or beyond slabEnd (in slabCoordinate), which it holds
// for the next slab as readSlabPointsUpTo does. It takes only whole records already in the
// buffer and stops before any record that fails a check, leaving that one to readPoint, so a
// fault is reported by readPoint with its own message. Returns the number of points written to
// points, in stream order, each below slabEnd and with weight 0; none while a point is held.
size_t decodeBufferedPoints(PointStream& stream, StreamPoint* points, size_t n, float slabEnd);

// Has the stream read long stretches of records, each of at most stretchRecords (at least
// PieceMinimumRecords), on threads threads in all (the calling thread and threads - 1 of the
// stream's own), or on the calling thread alone with threads <= 1. The stream's piece buffers
// hold one stretch. Nothing changes when both are those set last. Not while the stream is
// being read.
void setPieceThreads(PointStream& stream, int threads, size_t stretchRecords = PieceStretchRecords);

// Reads the next records of the file, at most n (and at most a stretch) of them,
// straight from the file into the stream's pieceBytes, each thread of pieceThreads a piece,
// and decodes them into piecePoints as decodeBufferedPoints would: it stops at the first point
// at or beyond slabEnd, which it holds for the next slab, and before the first record that
// fails a check or that the file does not hold, leaving that one to readPoint. Each piece
// checks its own records; the z order across the pieces' borders, the slab end and the first
// fault are settled in stream order afterwards, so that the points taken are exactly those
// of decodeBufferedPoints on one thread. Needs an empty buffer (bytes left in it are read
// again from the file) and no held point. Returns the number of points in piecePoints.
size_t decodeRecordPieces(PointStream& stream, size_t n, float slabEnd);

// The pieceTagger's tags of points[0, n) when readSlabBlocksUpTo handed them over from a
// stretch read on the piece threads; null when the calling thread decoded them (and the
// consumer finds their tags itself).
inline const uint32_t* pieceTagsOf(const PointStream& stream, const StreamPoint* points) {
    const StreamPoint* first = stream.piecePoints.data();
    const StreamPoint* last = first + stream.piecePoints.size();
    if (!stream.pieceTagger || std::less<const StreamPoint*>{}(points, first) ||
        !std::less<const StreamPoint*>{}(points, last)) {
        return nullptr;
    }
    return stream.pieceTags.data() + (points - first);
}

// Hands every point of the stream up to the slab end to consumeBlock(points, n), n points at
// a time in stream order (each with weight 0; consumeBlock may change them), counting them in
// count, but stops once maxPoints points were handed over. The first point at or beyond end is
// held for the next slab and not counted. There is no lower bound. Stops early, with the run
// marked failed, when a read fails. Returns true when it stopped after maxPoints points (the
// slab may hold more), false when the slab or the file ended or a read failed.
template <class BlockConsumer>
bool readSlabBlocksUpTo(PointStream& stream, int32_t& count, int32_t end, size_t maxPoints,
                        BlockConsumer&& consumeBlock) {
    const float slabEnd = static_cast<float>(end);
    // Most points are decoded a block at a time from the buffer, or a long stretch at a time
    // on the stream's piece threads; readPoint takes the held point, a record split between
    // two reads of the file, and any record that fails a check.
    constexpr size_t BlockPoints = 256;
    StreamPoint block[BlockPoints];
    StreamPoint point;
    size_t taken = 0;
    while (count < normalisation.numPoints) {
        if (taken == maxPoints) {
            return true;
        }
        if (!stream.held) {
            const size_t left =
                std::min(maxPoints - taken, static_cast<size_t>(normalisation.numPoints - count));
            const bool isLongStretch = stream.pieceThreads != nullptr &&
                                       left >= PieceMinimumRecords &&
                                       stream.bufferEnd - stream.bufferBegin < sizeof(PointRecord);
            StreamPoint* points = block;
            size_t got = 0;
            if (isLongStretch) {
                got = decodeRecordPieces(stream, left, slabEnd);
                points = stream.piecePoints.data();
            } else {
                got = decodeBufferedPoints(stream, block, std::min(BlockPoints, left), slabEnd);
            }
            if (got > 0) {
                consumeBlock(points, got);
                count += static_cast<int32_t>(got);
            }
            taken += got;
            if (stream.held) {
                return false;
            }
            if (got > 0) {
                continue;
            }
        }
        point.weight = 0.0f;
        if (!readPoint(stream, point)) {
            return false;
        }
        if (slabCoordinate(point) >= slabEnd) {
            stream.held = true;
            return false;
        }
        consumeBlock(&point, size_t{1});
        ++count;
        ++taken;
    }
    return false;
}

// As readSlabBlocksUpTo, handing the points to consume(point) one at a time.
template <class Consumer>
bool readSlabPointsUpTo(PointStream& stream, int32_t& count, int32_t end, size_t maxPoints,
                        Consumer&& consume) {
    return readSlabBlocksUpTo(stream, count, end, maxPoints, [&](StreamPoint* points, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            consume(points[i]);
        }
    });
}

// Every point of the stream up to the slab end, as readSlabPointsUpTo without a limit.
template <class Consumer>
void readSlabPoints(PointStream& stream, int32_t& count, int32_t end, Consumer&& consume) {
    readSlabPointsUpTo(stream, count, end, SIZE_MAX, consume);
}
