/*
 * Streams the point records of a LAS file into a PointSink, block by block, so memory use doesn't
 * grow with the point count. readLasLayout must succeed first, as its layout gives the start,
 * length and number of the records and the place of the normals. Each record then becomes a
 * position relative to the sink's shift and a normal, and is either added or counted as skipped.
 * The counts gathered in LasReadStats feed the messages at the end.
 */
#include "meshcloud/las_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The record's normal from its extra bytes; zero (and missing set) when a component is marked
// as no data.
Vec3f recordNormal(const unsigned char* record, const LasLayout& layout, bool& missing) {
    missing = false;
    double values[3];
    for (int axis = 0; axis < 3; ++axis) {
        values[axis] = lasNormalValue(record, layout.normal[axis], missing);
    }
    // Comes before the range check, so a no-data marker too large for a float gives a zero normal
    // instead of costing the point.
    if (missing) {
        return {};
    }
    for (double& value : values) {
        // The negated comparison also catches NaN. Converting a double beyond float's range is
        // undefined, so such a value becomes NaN and the isFinite test in readLas leaves the point
        // out.
        if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return {static_cast<float>(values[0]), static_cast<float>(values[1]),
            static_cast<float>(values[2])};
}

void reportMissingNormals(const std::string& sourceName, const LasReadStats& stats,
                          std::ostream& out) {
    const LasLayout& layout = stats.layout;
    if (!layout.hasNormals) {
        out << "meshcloud: " << sourceName << " has no normals (";
        if (layout.normalNames.empty()) {
            out << "no extra bytes describe them";
        } else {
            out << "its extra bytes name only " << layout.normalNames;
        }
        out << "); its " << stats.points << " points are written with zero normals\n";
    } else if (stats.missingNormals > 0) {
        out << "meshcloud: " << sourceName << ": " << stats.missingNormals
            << " points have no normal (marked as no data); they are written with zero normals\n";
    }
}

} // namespace

LasReadStats readLas(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const LasReadOptions& options) {
    LasReadStats stats;
    std::string problem;
    if (!readLasLayout(in, options.inputBytes, stats.layout, problem)) {
        stats.problem = sourceName + ": " + problem;
        return stats;
    }
    const LasLayout& layout = stats.layout;
    // Started only after the header is accepted, so a refused file doesn't reach the sink.
    if (!sink.start()) {
        return stats;
    }
    in.clear();
    in.seekg(layout.pointDataOffset);
    const auto recordBytes = static_cast<std::size_t>(layout.recordBytes);
    // At least one record, even if blockBytes is smaller than that. With blockBytes 1000 and
    // 34-byte records, a block is 29 records or 986 bytes.
    const std::size_t blockRecords = std::max<std::size_t>(1, options.blockBytes / recordBytes);
    std::vector<unsigned char> block(blockRecords * recordBytes);
    int64_t left = layout.pointCount;
    while (left > 0) {
        const auto records =
            static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(blockRecords)));
        in.read(reinterpret_cast<char*>(block.data()),
                static_cast<std::streamsize>(records * recordBytes));
        if (static_cast<std::size_t>(in.gcount()) != records * recordBytes) {
            // With 100 points, 60 left and 10 whole records in this read, it reports 100 - 60 + 10
            // = 50. Points of earlier blocks are already in the sink, but none of this block are
            // added.
            const int64_t whole =
                layout.pointCount - left + static_cast<int64_t>(in.gcount()) / layout.recordBytes;
            stats.problem = sourceName + ": the file is cut short after " + std::to_string(whole) +
                            " of its " + std::to_string(layout.pointCount) + " points";
            return stats;
        }
        for (std::size_t i = 0; i < records; ++i) {
            const unsigned char* record = block.data() + i * recordBytes;
            int32_t integers[3];
            std::memcpy(integers, record, sizeof integers);
            PointRecord point;
            // Computed in double, so large coordinates keep their precision until the sink has
            // made them local.
            const bool isPlaced = sink.localPosition(
                static_cast<double>(integers[0]) * layout.scale[0] + layout.offset[0],
                static_cast<double>(integers[1]) * layout.scale[1] + layout.offset[1],
                static_cast<double>(integers[2]) * layout.scale[2] + layout.offset[2],
                point.position);
            bool isMissing = false;
            if (layout.hasNormals) {
                point.normal = recordNormal(record, layout, isMissing);
            }
            if (!isPlaced || !isFinite(point.normal)) {
                ++stats.skippedPoints;
                continue;
            }
            // Counted after the skip test, so that missingNormals covers only points that are
            // written.
            stats.missingNormals += isMissing ? 1 : 0;
            sink.add(point);
            ++stats.points;
        }
        left -= static_cast<int64_t>(records);
    }
    if (stats.skippedPoints > 0) {
        err << "meshcloud: " << sourceName << ": " << stats.skippedPoints
            << " points left out: their position lies farther from the global shift ("
            << formatShift(sink.shift())
            << ") than single precision reaches, or their normal is not finite as a float\n";
    }
    reportMissingNormals(sourceName, stats, out);
    // Reached only when all records were read; skipped points don't prevent it, so callers must
    // look at skippedPoints as well.
    stats.isRead = true;
    return stats;
}
