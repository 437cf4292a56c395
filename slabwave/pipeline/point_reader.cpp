#include "slabwave/pipeline/point_reader.h"

#include "common/point_file.h"
#include "common/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

int64_t nanosecondsOf(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

PointFileIdentity identityOf(const struct stat& info) {
    PointFileIdentity identity;
    identity.isKnown = true;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedNanoseconds = nanosecondsOf(info.st_mtim);
    identity.changedNanoseconds = nanosecondsOf(info.st_ctim);
    return identity;
}

bool isSameFile(const PointFileIdentity& a, const PointFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool isUnchanged(const PointFileIdentity& a, const PointFileIdentity& b) {
    return isSameFile(a, b) && a.size == b.size && a.modifiedNanoseconds == b.modifiedNanoseconds &&
           a.changedNanoseconds == b.changedNanoseconds;
}

void failChangedDuringRun(const std::string& path) {
    failRun("point file %s was replaced or changed while the run read it, so the two passes "
            "would not read the same cloud; no surface was written",
            path.c_str());
}

// A fault met while reading the stream: the run's failure, or held in the stream for the
// thread that reports it.
__attribute__((format(printf, 2, 3))) void readFault(PointStream& stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    va_end(arguments);
    if (!stream.holdsFaults) {
        failRun("%s", message.c_str());
    } else if (stream.heldFault.empty()) {
        stream.heldFault = std::move(message);
    }
}

constexpr size_t StreamBufferBytes = size_t{1} << 20;
constexpr size_t PiecesPerThread = 4;

// The stack of a piece thread. A piece thread only reads records with pread, decodes and
// checks them and tags them with the tagger's short loop, a few frames of small locals deep
// (a few KiB): this leaves a wide margin, and a stream's threads take little memory beside the
// threads of the run, which keep the default stack.
constexpr size_t PieceThreadStackBytes = size_t{256} << 10;

// The largest of the three components; on ties the earlier axis of x, y, z.
float largestComponent(Vec3f v) {
    float largest = v.x;
    if (v.y > largest) {
        largest = v.y;
    }
    if (v.z > largest) {
        largest = v.z;
    }
    return largest;
}

// Reads up to n bytes of the file from offset into destination, fewer only where the file
// ends (or cannot be read); returns how many.
size_t readFileAt(std::FILE* file, unsigned char* destination, size_t n, int64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t part = ::pread(::fileno(file), destination + got, n - got,
                                     static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part <= 0) {
            break;
        }
        got += static_cast<size_t>(part);
    }
    return got;
}

// Copies n bytes from the stream's buffer, refilling it from the file as needed.
bool readBytes(PointStream& stream, void* destination, size_t n) {
    auto* out = static_cast<unsigned char*>(destination);
    while (n > 0) {
        if (stream.bufferBegin == stream.bufferEnd) {
            if (stream.file == nullptr) {
                return false;
            }
            stream.bufferBegin = 0;
            stream.bufferEnd = readFileAt(stream.file, stream.buffer.data(), stream.buffer.size(),
                                          stream.fileOffset);
            stream.fileOffset += static_cast<int64_t>(stream.bufferEnd);
            if (stream.bufferEnd == 0) {
                return false;
            }
        }
        const size_t take = std::min(n, stream.bufferEnd - stream.bufferBegin);
        std::memcpy(out, stream.buffer.data() + stream.bufferBegin, take);
        stream.bufferBegin += take;
        out += take;
        n -= take;
    }
    return true;
}

// The normalisation of a padded cubic box: 1 / its edge, and its centre.
float scaleOfBox(Vec3f lo, Vec3f hi) {
    return static_cast<float>(1.0 / largestComponent(hi - lo));
}
Vec3f centreOfBox(Vec3f lo, Vec3f hi) {
    return (lo + hi) * 0.5f;
}

// True when both corners of the box [boxLo, boxHi] land in the unit cube under the
// normalisation of the padded box [lo, hi], computed as the point reader computes it.
bool holdsBox(Vec3f boxLo, Vec3f boxHi, Vec3f lo, Vec3f hi) {
    const float scale = scaleOfBox(lo, hi);
    const Vec3f centre = centreOfBox(lo, hi);
    for (const Vec3f& corner : {boxLo, boxHi}) {
        for (int axis = 0; axis < 3; ++axis) {
            const float at = (corner[axis] - centre[axis]) * scale + 0.5f;
            if (!(at >= 0.0f && at <= 1.0f)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

PointFileCheck checkPointFile(const std::string& path, PointFileIdentity* identity) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return PointFileCheck::Unopenable;
    }
    struct stat info {};
    if (identity != nullptr && ::fstat(::fileno(file), &info) == 0) {
        *identity = identityOf(info);
    }
    unsigned char bytes[PointHeaderBytes];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got != sizeof bytes) {
        if (fileSizeBytes(path) < 0) {
            failRun("point file %s cannot be read (is it a directory?); nothing was run",
                    path.c_str());
            return PointFileCheck::Malformed;
        }
        failRun("point file %s is shorter than its %d-byte header; nothing was run", path.c_str(),
                PointHeaderBytes);
        return PointFileCheck::Malformed;
    }
    const PointFileHeader header = decodePointHeader(bytes);
    if (header.numPoints < 0) {
        failRun("point file %s has a negative record count (%d); nothing was run", path.c_str(),
                header.numPoints);
        return PointFileCheck::Malformed;
    }
    const int64_t needed = pointFileBytes(header.numPoints);
    const int64_t size = fileSizeBytes(path);
    if (size >= 0 && size < needed) {
        failRun("point file %s holds %lld bytes but its header announces %d records (%lld "
                "bytes)%s; nothing was run",
                path.c_str(), static_cast<long long>(size), header.numPoints,
                static_cast<long long>(needed), textHeaderHint(header));
        return PointFileCheck::Malformed;
    }
    if (!isFinite(header.boxMin) || !isFinite(header.boxMax)) {
        failRun("point file %s has a box that is not finite; nothing was run", path.c_str());
        return PointFileCheck::Malformed;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (header.boxMax[axis] < header.boxMin[axis]) {
            failRun("point file %s has a box whose maximum is below its minimum on axis %c; "
                    "nothing was run",
                    path.c_str(), "xyz"[axis]);
            return PointFileCheck::Malformed;
        }
    }
    // The scale is stored as a float: the padded cube must have a finite, non-zero edge whose
    // reciprocal is a finite float, and a finite centre. An empty file never uses the scale.
    Vec3f lo = header.boxMin;
    Vec3f hi = header.boxMax;
    normaliseBox(lo, hi);
    const float edge = largestComponent(hi - lo);
    const bool isScalable = isFinite(lo) && isFinite(hi) && std::isfinite(edge) && edge > 0.0f &&
                            std::isfinite(static_cast<float>(1.0 / edge)) &&
                            isFinite((lo + hi) * 0.5f);
    if (header.numPoints > 0 && !isScalable) {
        failRun("point file %s has a degenerate box (all points at one place, or too small or too "
                "large to scale); nothing was run",
                path.c_str());
        return PointFileCheck::Malformed;
    }
    return PointFileCheck::Usable;
}

bool openPointStream(PointStream& stream, const std::string& path) {
    closePointStream(stream);
    stream.file = std::fopen(path.c_str(), "rb");
    if (pointFileIdentity.isKnown) {
        struct stat info {};
        if (stream.file == nullptr || ::fstat(::fileno(stream.file), &info) != 0 ||
            !isUnchanged(identityOf(info), pointFileIdentity)) {
            failChangedDuringRun(path);
            closePointStream(stream);
            return false;
        }
    }
    if (stream.file == nullptr) {
        return false;
    }
    stream.buffer.resize(StreamBufferBytes);
    stream.bufferBegin = 0;
    stream.bufferEnd = 0;
    stream.fileOffset = 0;
    stream.recordsRead = 0;
    return true;
}

void checkPointFileUnchanged(const std::string& path) {
    struct stat info {};
    if (!pointFileIdentity.isKnown || ::stat(path.c_str(), &info) != 0) {
        return;
    }
    const PointFileIdentity now = identityOf(info);
    if (isSameFile(now, pointFileIdentity) && !isUnchanged(now, pointFileIdentity)) {
        failChangedDuringRun(path);
    }
}

void closePointStream(PointStream& stream) {
    if (stream.file != nullptr) {
        std::fclose(stream.file);
        stream.file = nullptr;
    }
    stream.bufferBegin = 0;
    stream.bufferEnd = 0;
    stream.fileOffset = 0;
}

void reportHeldFault(PointStream& stream) {
    if (!stream.heldFault.empty()) {
        failRun("%s", stream.heldFault.c_str());
        stream.heldFault.clear();
    }
}

void normaliseBox(Vec3f& lo, Vec3f& hi) {
    const Vec3f boxLo = lo;
    const Vec3f boxHi = hi;
    const Vec3f d = hi - lo;
    const Vec3f p = d * 0.1f;
    hi = hi + p;
    lo = lo - p;
    const Vec3f e = hi - lo;
    const float m = largestComponent(e);
    for (int axis = 0; axis < 3; ++axis) {
        if (m > e[axis]) {
            const float delta = (m - e[axis]) * 0.5f;
            hi[axis] = hi[axis] + delta;
            lo[axis] = lo[axis] - delta;
        }
    }
    // Far from the origin a small box's padding, or the centre itself, can round away in
    // single precision, and the box's own corners would then normalise to just outside the
    // unit cube. Such a box grows by its edge on every side until its corners lie inside. (A box
    // too small or too large to scale at all is left as it is, for the file check to refuse.)
    for (int growth = 0; growth < 64 && !holdsBox(boxLo, boxHi, lo, hi); ++growth) {
        const float edge = largestComponent(hi - lo);
        if (!(edge > 0.0f) || !std::isfinite(edge) || !std::isfinite(scaleOfBox(lo, hi))) {
            break;
        }
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = lo[axis] - edge;
            hi[axis] = hi[axis] + edge;
        }
    }
}

bool readHeaders(PointStream& a, PointStream& b) {
    Vec3f box[2];
    if (!readBytes(a, box, sizeof box)) {
        return false;
    }
    normaliseBox(box[0], box[1]);
    if (!readBytes(b, box, sizeof box)) {
        return false;
    }
    normaliseBox(box[0], box[1]);
    normalisation.scale = scaleOfBox(box[0], box[1]);
    normalisation.centre = centreOfBox(box[0], box[1]);
    int32_t count = 0;
    if (!readBytes(a, &count, sizeof count)) {
        return false;
    }
    normalisation.numPoints = count;
    if (!readBytes(b, &count, sizeof count)) {
        return false;
    }
    normalisation.numPoints = count;
    return true;
}

namespace {

// The normalisation and the box of one run, read once per call of the decoders.
struct RecordFrame {
    Vec3f centre;
    float scale;
    Vec3f lo;
    Vec3f hi;
};

RecordFrame currentRecordFrame() {
    return {normalisation.centre, normalisation.scale, runConfig.domainMin, runConfig.domainMax};
}

// A record's position in the unit cube: every reader of the streams normalises this way, so
// that the points are the same whichever decoder took them.
inline Vec3f normalisedPosition(const Vec3f& raw, const RecordFrame& frame) {
    const Vec3f& centre = frame.centre;
    const float scale = frame.scale;
    return {(raw.x - centre.x) * scale + 0.5f, (raw.y - centre.y) * scale + 0.5f,
            (raw.z - centre.z) * scale + 0.5f};
}

// Whether a normalised position lies in the root's domain.
inline bool isInsideFrame(const Vec3f& p, const RecordFrame& frame) {
    const Vec3f& lo = frame.lo;
    const Vec3f& hi = frame.hi;
    return !(p.x < lo.x || p.y < lo.y || p.z < lo.z || p.x > hi.x || p.y > hi.y || p.z > hi.z);
}

} // namespace

bool readPoint(PointStream& stream, StreamPoint& point) {
    if (stream.held) {
        point = stream.heldPoint;
        stream.held = false;
        return true;
    }
    PointRecord record;
    if (!readBytes(stream, &record, sizeof record)) {
        readFault(stream,
                  "point file %s ended after %lld of its %d records; no surface was written",
                  runConfig.pts.c_str(), static_cast<long long>(stream.recordsRead),
                  normalisation.numPoints);
        return false;
    }
    if (!isFinite(record.position)) {
        readFault(stream,
                  "point file %s: record %lld has a position that is not finite; no surface "
                  "was written",
                  runConfig.pts.c_str(), static_cast<long long>(stream.recordsRead));
        return false;
    }
    // One normal that is not finite spreads through every coefficient it reaches and leaves
    // no surface at all.
    if (!isFinite(record.normal)) {
        readFault(stream,
                  "point file %s: record %lld has a normal that is not finite; no surface "
                  "was written",
                  runConfig.pts.c_str(), static_cast<long long>(stream.recordsRead));
        return false;
    }
    if (stream.recordsRead > 0 && record.position.z < stream.lastZ) {
        readFault(stream,
                  "point file %s is not sorted by z (record %lld lies below the one before it); "
                  "sort it with cloudorder first. No surface was written",
                  runConfig.pts.c_str(), static_cast<long long>(stream.recordsRead));
        return false;
    }
    stream.lastZ = record.position.z;
    ++stream.recordsRead;
    point.normal = record.normal;
    const RecordFrame frame = currentRecordFrame();
    point.position = normalisedPosition(record.position, frame);
    // A record far outside the header's box would fall outside the root's domain, where the
    // node-relative coordinates leave the range that the basis tables cover.
    if (!isInsideFrame(point.position, frame)) {
        readFault(stream,
                  "point file %s: record %lld lies outside the box its header gives; no surface "
                  "was written",
                  runConfig.pts.c_str(), static_cast<long long>(stream.recordsRead - 1));
        return false;
    }
    stream.heldPoint = point;
    return true;
}

namespace {

// Decodes the record at bytes into point with the checks of readPoint, in its order: finite
// position and normal, z not below lastZ (when isOrdered asks for it), the normalised position
// inside the box. Returns false for a record that fails one; rawZ is the record's own z.
inline bool decodeCheckedRecord(const unsigned char* bytes, const RecordFrame& frame,
                                bool isOrdered, float lastZ, StreamPoint& point, float& rawZ) {
    PointRecord record;
    std::memcpy(&record, bytes, sizeof record);
    const Vec3f& raw = record.position;
    if (!isFinite(raw) || !isFinite(record.normal) || (isOrdered && raw.z < lastZ)) {
        return false;
    }
    point.normal = record.normal;
    point.position = normalisedPosition(raw, frame);
    if (!isInsideFrame(point.position, frame)) {
        return false;
    }
    rawZ = raw.z;
    return true;
}

} // namespace

size_t decodeBufferedPoints(PointStream& stream, StreamPoint* points, size_t n, float slabEnd) {
    if (stream.held) {
        return 0;
    }
    const size_t whole = (stream.bufferEnd - stream.bufferBegin) / sizeof(PointRecord);
    const size_t limit = std::min(n, whole);
    const unsigned char* bytes = stream.buffer.data() + stream.bufferBegin;
    const RecordFrame frame = currentRecordFrame();
    float lastZ = stream.lastZ;
    bool isFirst = stream.recordsRead == 0;
    size_t decoded = 0; // records taken from the buffer
    size_t written = 0;
    for (; decoded < limit; ++decoded) {
        StreamPoint point;
        // A record that fails a check is left for readPoint, which reports it.
        if (!decodeCheckedRecord(bytes + decoded * sizeof(PointRecord), frame, !isFirst, lastZ,
                                 point, lastZ)) {
            break;
        }
        isFirst = false;
        if (slabCoordinate(point) >= slabEnd) {
            stream.heldPoint = point;
            stream.held = true;
            ++decoded;
            break;
        }
        points[written++] = point;
    }
    stream.bufferBegin += decoded * sizeof(PointRecord);
    stream.recordsRead += static_cast<int64_t>(decoded);
    stream.lastZ = lastZ;
    return written;
}

void setPieceThreads(PointStream& stream, int threads, size_t stretchRecords) {
    const int wanted = std::max(1, threads);
    const size_t stretch = std::max(stretchRecords, PieceMinimumRecords);
    if (wanted == stream.pieceThreadsWanted && stretch == stream.pieceStretchRecords) {
        return;
    }
    stream.pieceThreadsWanted = wanted;
    stream.pieceStretchRecords = stretch;
    stream.pieceThreads.reset();
    std::vector<unsigned char>().swap(stream.pieceBytes);
    std::vector<StreamPoint>().swap(stream.piecePoints);
    std::vector<uint32_t>().swap(stream.pieceTags);
    if (wanted > 1) {
        stream.pieceThreads = std::make_unique<WorkThreads>(wanted, PieceThreadStackBytes);
        if (stream.pieceThreads->count() <= 1) {
            stream.pieceThreads.reset(); // the system gives no thread
            return;
        }
        stream.pieceBytes.resize(stretch * sizeof(PointRecord));
        stream.piecePoints.resize(stretch);
        stream.pieceTags.resize(stretch);
    }
}

namespace {

// What one piece of a stretch of records found on its own.
struct PieceFinding {
    size_t taken = 0;      // records from the piece's first on that pass every check
    bool isWhole = false;  // every record of the piece was taken
    bool endsSlab = false; // the record after those passed its checks and lies at or beyond
                           // the slab end
    float firstZ = 0.0f;   // the piece's first record's z, for the order across the border
    float lastZ = 0.0f;    // z of the last record taken, or of the one that ends the slab
};

// Reads records [begin, end) of the stretch at base into the stream's pieceBytes and decodes
// them into its piecePoints, with the checks of decodeBufferedPoints except the first record's
// order against the record before it, which lies in another piece.
PieceFinding decodePiece(PointStream& stream, int64_t base, size_t begin, size_t end,
                         float slabEnd) {
    PieceFinding finding;
    if (begin == end) {
        finding.isWhole = true;
        return finding;
    }
    unsigned char* bytes = stream.pieceBytes.data() + begin * sizeof(PointRecord);
    const size_t got = readFileAt(stream.file, bytes, (end - begin) * sizeof(PointRecord),
                                  base + static_cast<int64_t>(begin * sizeof(PointRecord)));
    const size_t whole = got / sizeof(PointRecord);
    StreamPoint* points = stream.piecePoints.data() + begin;
    const RecordFrame frame = currentRecordFrame();
    float lastZ = 0.0f;
    size_t i = 0;
    for (; i < whole; ++i) {
        StreamPoint point;
        if (!decodeCheckedRecord(bytes + i * sizeof(PointRecord), frame, i > 0, lastZ, point,
                                 lastZ)) {
            break;
        }
        if (i == 0) {
            finding.firstZ = lastZ;
        }
        points[i] = point;
        if (slabCoordinate(point) >= slabEnd) {
            finding.endsSlab = true;
            break;
        }
    }
    finding.taken = i;
    finding.isWhole = i == end - begin;
    finding.lastZ = lastZ;
    if (stream.pieceTagger) {
        stream.pieceTagger(points, i + (finding.endsSlab ? 1 : 0), stream.pieceTags.data() + begin);
    }
    return finding;
}

} // namespace

size_t decodeRecordPieces(PointStream& stream, size_t n, float slabEnd) {
    if (stream.held || stream.file == nullptr || stream.pieceThreads == nullptr) {
        return 0;
    }
    // Bytes left in the buffer (part of a record) are read again with the stretch.
    const int64_t base =
        stream.fileOffset - static_cast<int64_t>(stream.bufferEnd - stream.bufferBegin);
    stream.bufferBegin = 0;
    stream.bufferEnd = 0;
    stream.fileOffset = base;
    const size_t records = std::min(n, stream.pieceStretchRecords);
    WorkThreads& threads = *stream.pieceThreads;
    // Several pieces per thread, taken by whichever thread asks next, so that a thread the
    // system holds back delays only its own piece.
    const size_t pieces = std::max<size_t>(
        1, std::min(records / PieceMinimumRecords, PiecesPerThread * threads.count()));
    std::vector<PieceFinding> findings(pieces);
    threads.forEachTask(static_cast<int64_t>(pieces), [&](int64_t piece) {
        const auto k = static_cast<size_t>(piece);
        findings[k] =
            decodePiece(stream, base, records * k / pieces, records * (k + 1) / pieces, slabEnd);
    });
    // In stream order: a piece counts only while every piece before it was taken whole, and its
    // first record only when it does not lie below the last record before it.
    size_t taken = 0;
    bool holds = false;
    bool hasBefore = stream.recordsRead > 0;
    float lastZ = stream.lastZ;
    for (const PieceFinding& finding : findings) {
        const bool hasFirst = finding.taken > 0 || finding.endsSlab;
        if (hasFirst && hasBefore && finding.firstZ < lastZ) {
            break;
        }
        taken += finding.taken;
        if (finding.taken > 0 || finding.endsSlab) {
            lastZ = finding.lastZ;
            hasBefore = true;
        }
        if (finding.endsSlab) {
            holds = true;
            break;
        }
        if (!finding.isWhole) {
            break;
        }
    }
    const size_t consumed = taken + (holds ? 1 : 0);
    if (holds) {
        stream.heldPoint = stream.piecePoints[taken];
        stream.held = true;
    }
    stream.recordsRead += static_cast<int64_t>(consumed);
    stream.lastZ = lastZ;
    stream.fileOffset = base + static_cast<int64_t>(consumed * sizeof(PointRecord));
    return taken;
}
