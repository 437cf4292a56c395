/*
 * Runs a normal estimation from opening the input to printing the report. The input is checked in
 * stages (header, exact size, shift, viewpoint, and in one mode a scan for zero normals), and each
 * stage can end the run before an output file exists. The records then go through estimateNormals
 * into a ReplacingFile, and only its commit puts the result under the output name. Unacceptable
 * input found by those checks returns ExitRefused, while files that cannot be opened or written
 * and faults met during estimation return ExitFailed.
 */
#include "cloudnormals/normal_file.h"

#include "common/exit_status.h"
#include "common/replacing_file.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// The viewpoint is tested first because it decides the wording alone; isFlat only matters when no
// viewpoint was set. The unfitted and given lines appear only when their counts are above zero, so
// a plain run prints just three lines.
void printReport(const NormalOptions& options, const NormalReport& report) {
    std::printf("Normals of %lld points from their %d nearest neighbours within %g\n",
                static_cast<long long>(report.points), options.neighbours, report.radius);
    if (options.hasViewpoint) {
        std::printf(
            "Normals face the viewpoint %g %g %g\n", static_cast<double>(options.viewpoint.x),
            static_cast<double>(options.viewpoint.y), static_cast<double>(options.viewpoint.z));
    } else if (report.isFlat) {
        std::printf("Normals oriented over neighbours; %lld patches started facing up (%g %g %g)\n",
                    static_cast<long long>(report.seeds), static_cast<double>(report.up.x),
                    static_cast<double>(report.up.y), static_cast<double>(report.up.z));
    } else {
        std::printf("Normals oriented over neighbours; %lld patches started facing away from the "
                    "box centre\n",
                    static_cast<long long>(report.seeds));
    }
    if (report.unfitted > 0) {
        std::printf("%lld points had too few neighbours for a plane and face their seed "
                    "direction\n",
                    static_cast<long long>(report.unfitted));
    }
    if (report.given > 0) {
        std::printf("%lld points kept the normals they carry\n",
                    static_cast<long long>(report.given));
    }
    std::printf("Window held at most %lld points\n", static_cast<long long>(report.mostHeld));
}

// Prints why the run stopped at result, on standard error.
void reportFault(const std::string& inputName, const std::string& outputName,
                 const NormalResult& result) {
    const long long record = static_cast<long long>(result.record);
    // Each outcome has its own case and there is no default. Done prints nothing, and
    // estimateNormalsFile calls this only for the other outcomes.
    switch (result.outcome) {
    case NormalOutcome::ShortInput:
        std::fprintf(stderr, "point file %s ends before record %lld; no normals were written\n",
                     inputName.c_str(), record);
        break;
    case NormalOutcome::NotSorted:
        std::fprintf(stderr,
                     "point file %s is not sorted by z (record %lld lies below the one before "
                     "it); sort it with cloudorder first. No normals were written\n",
                     inputName.c_str(), record);
        break;
    case NormalOutcome::NotFinite:
        std::fprintf(stderr,
                     "point file %s: record %lld has a position that is not finite; no normals "
                     "were written\n",
                     inputName.c_str(), record);
        break;
    case NormalOutcome::WriteFailed:
        std::fprintf(stderr, "cannot write %s; it was left as it was\n", outputName.c_str());
        break;
    case NormalOutcome::Done:
        break;
    }
}

} // namespace

// Reads blocks of up to 65536 records and stops at the first zero normal, which leaves the stream
// somewhere past that record. A caller that wants to read the records again must seek back itself.
// A count of zero gives false.
bool anyNormalMissing(std::istream& in, int64_t count) {
    constexpr int64_t Block = 65536;
    std::vector<PointRecord> block(static_cast<std::size_t>(std::min(count, Block)));
    while (count > 0) {
        const int64_t got = readPointRecords(in, block.data(), std::min(count, Block));
        for (int64_t i = 0; i < got; ++i) {
            const Vec3f n = block[static_cast<std::size_t>(i)].normal;
            // These are float comparisons, so -0 counts as zero, while a normal with a NaN
            // component does not count as missing.
            if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
                return true;
            }
        }
        // A read that yields nothing ends the scan; without this exit count would stop shrinking
        // and the loop would not end.
        if (got == 0) {
            return false;
        }
        count -= got;
    }
    return false;
}

int estimateNormalsFile(const std::string& inputName, const std::string& outputName,
                        const NormalRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(inputName, std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "cannot open point file %s\n", inputName.c_str());
        return ExitFailed;
    }
    PointFileHeader header;
    if (!readPointHeader(in, header)) {
        std::fprintf(stderr, "point file %s is shorter than its %d-byte header\n",
                     inputName.c_str(), PointHeaderBytes);
        return ExitRefused;
    }
    const int64_t size = fileSizeBytes(inputName);
    // The size must match exactly, so surplus bytes are refused as well as missing ones. The
    // negative count is tested first so that pointFileBytes is not asked about it, and the message
    // below clamps it to 0 for the same reason.
    if (header.numPoints < 0 || size != pointFileBytes(header.numPoints)) {
        std::fprintf(stderr,
                     "point file %s holds %lld bytes, where its header's %lld points need "
                     "%lld; no normals were written\n",
                     inputName.c_str(), static_cast<long long>(size),
                     static_cast<long long>(header.numPoints),
                     static_cast<long long>(pointFileBytes(std::max(header.numPoints, 0))));
        return ExitRefused;
    }
    CoordinateShift shift;
    std::string problem;
    if (!readShiftOf(inputName, header, shift, problem)) {
        std::fprintf(stderr, "%s; no normals were written\n", problem.c_str());
        return ExitRefused;
    }
    NormalOptions options = request.options;
    if (request.hasViewpoint) {
        const CoordinateShift turned = turnShift(request.viewpoint, request.streamAxis);
        options.hasViewpoint = true;
        // The shift is subtracted in double and only the small difference is narrowed to float.
        // With no turn, a viewpoint x of 5000000.3 and a shift of 5000000 give about 0.3;
        // narrowing first would round to 5000000.5, since floats of that size lie 0.5 apart, and
        // give 0.5.
        options.viewpoint = {static_cast<float>(turned.x - shift.x),
                             static_cast<float>(turned.y - shift.y),
                             static_cast<float>(turned.z - shift.z)};
        if (!isFinite(options.viewpoint)) {
            std::fprintf(stderr, "--viewpoint lies beyond single precision's reach of %s\n",
                         inputName.c_str());
            return ExitRefused;
        }
    }
    // This mode returns before the output is opened when no normal is zero, which includes a file
    // with no points. Nothing is written under outputName in that case, which is why the mode
    // needs outputName to be inputName.
    if (request.onlyIfMissing) {
        if (!anyNormalMissing(in, header.numPoints)) {
            std::printf("Points carry normals; left as they are\n");
            return ExitSuccess;
        }
        options.keepsGiven = true;
        // The scan has moved the stream and may have left end-of-file flags set. They are cleared
        // and the stream goes back to the first record, because estimateNormals is given the
        // header already read.
        in.clear();
        in.seekg(PointHeaderBytes);
    }

    ReplacingFile out(outputName);
    if (!out.open()) {
        std::fprintf(stderr, "cannot create a temporary file beside %s: %s; nothing was written\n",
                     outputName.c_str(), out.failureCause().c_str());
        return ExitFailed;
    }
    NormalReport report;
    // Input and output may share a name here, because the records go to the temporary file while
    // the input is still being read.
    const NormalResult result = estimateNormals(in, header, out.stream(), options, report);
    // The input is finished with before commit puts a new file under what may be the same name.
    in.close();
    if (result.outcome != NormalOutcome::Done) {
        reportFault(inputName, outputName, result);
        return ExitFailed;
    }
    // The side file is in place before the output, so the output never stands without it.
    if (outputName != inputName && !writeShiftOf(outputName, header, shift, problem)) {
        std::fprintf(stderr, "%s; %s was left as it was\n", problem.c_str(), outputName.c_str());
        return ExitFailed;
    }
    if (!out.commit()) {
        std::fprintf(stderr, "cannot write %s: %s; it was left as it was\n", outputName.c_str(),
                     out.failureCause().c_str());
        return ExitFailed;
    }
    // The clock stops after commit, so the time covers the checks, the estimation and the
    // replacing of the file, but not the printing of the report.
    const auto end = std::chrono::steady_clock::now();
    printReport(options, report);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::printf("Normals complete\n");
    std::printf("Time taken: %fs\n", static_cast<double>(milliseconds) / 1000.0);
    return ExitSuccess;
}
