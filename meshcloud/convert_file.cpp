/*
 * Turns one input file into a point stream file, choosing the reader by the ending of the name.
 * Each conversion derives the output name, opens the input and passes a PointStreamWriter to the
 * reader as its sink, so points go to the writer as they are read. Only a reading that succeeded
 * reaches finish(); on other paths the writer is destroyed unfinished and the output is not
 * written. A true result means that nothing was left out: false can also come with a written file
 * from which some records are missing.
 */
#include "meshcloud/convert_file.h"

#include "common/file_names.h"
#include "meshcloud/point_stream_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

bool openInput(const std::string& name, std::ifstream& in, std::ostream& err) {
    in.open(name, std::ios::binary);
    if (!in.is_open()) {
        // Saved before anything is printed, since the output to err may itself change errno.
        const int error = errno;
        err << "meshcloud: cannot open " << name << ": " << std::strerror(error) << '\n';
        return false;
    }
    return true;
}

// Commits the point file of an input read to its end; after a read error it is not written.
bool commitWholeRead(const std::string& inputName, bool readError, PointStreamWriter& writer,
                     std::ostream& err) {
    if (readError) {
        err << "meshcloud: error while reading " << inputName << "; " << writer.fileName()
            << " not written\n";
        return false;
    }
    return writer.finish();
}

// The closing line of an input some of whose records were left out (each already named);
// returns whether the input was converted whole.
bool reportLeftOut(const std::string& inputName, int64_t leftOut, const PointStreamWriter& writer,
                   std::ostream& err) {
    // With nothing left out this prints nothing. Otherwise the file is already committed when this
    // runs, and the false result only marks it as partial.
    if (leftOut == 0) {
        return true;
    }
    err << "meshcloud: " << inputName << ": " << leftOut
        << (leftOut == 1 ? " record left out; " : " records left out; ") << writer.pointCount()
        << " points written to " << writer.fileName() << '\n';
    return false;
}

// Reads a text cloud to its end into the point file pointName, then commits it and names what
// was left out.
bool writeTextCloud(std::istream& in, const std::string& inputName, const std::string& pointName,
                    std::ostream& out, std::ostream& err, const TextCloudOptions& options) {
    PointStreamWriter writer(pointName, out, err);
    const TextCloudStats stats = readTextCloud(in, inputName, writer, err, options);
    // The order matters: a sink that never started is not committed, and no further message is
    // added here. Both failures leave the writer unfinished as it goes out of scope.
    if (!stats.isStarted || !commitWholeRead(inputName, stats.readError, writer, err)) {
        return false;
    }
    return reportLeftOut(inputName, stats.malformedLines, writer, err);
}

// Names the mesh vertices that single precision could not hold (their triangles were dropped
// as degenerate, each with its warning).
void reportUnreachableVertices(const std::string& inputName, const PointSink& sink,
                               std::ostream& err) {
    if (sink.unreachablePositions() == 0) {
        return;
    }
    err << "meshcloud: " << inputName << ": " << sink.unreachablePositions()
        << " vertices lie farther from the global shift (" << formatShift(sink.shift())
        << ") than single precision reaches (or are not finite); the triangles using them are "
           "dropped\n";
}

} // namespace

// Replaces the last three characters whatever they are, without looking for a dot: "scan.obj"
// gives "scan.pts", "model" gives "mopts", and the two-letter "ab" gives "abpts". A name that
// already ends in "pts" comes back unchanged, which convertObjFile has to catch.
std::string pointFileNameFor(const std::string& objName) {
    if (objName.size() < 3) {
        return objName + "pts";
    }
    return objName.substr(0, objName.size() - 3) + "pts";
}

// Goes by the name alone, ignoring case, and never opens the file. An unknown ending, or none,
// counts as OBJ, so a new format needs its test before the last return.
InputFormat inputFormatOf(const std::string& inputName) {
    if (endsWithIgnoringCase(inputName, ".ply")) {
        return InputFormat::Ply;
    }
    if (endsWithIgnoringCase(inputName, ".xyzn") || endsWithIgnoringCase(inputName, ".npts")) {
        return InputFormat::TextCloud;
    }
    if (endsWithIgnoringCase(inputName, ".pts")) {
        return InputFormat::PointList;
    }
    if (endsWithIgnoringCase(inputName, ".las") || endsWithIgnoringCase(inputName, ".laz")) {
        return InputFormat::Las;
    }
    return InputFormat::Obj;
}

std::string outputNameFor(const std::string& inputName) {
    if (inputFormatOf(inputName) == InputFormat::Obj) {
        return pointFileNameFor(inputName);
    }
    // Every format but OBJ was recognised by an ending with a dot, so rfind always finds one here.
    // "scan.ply" becomes "scan.pts", while "scan.pts" becomes "scan.stream.pts", which keeps a
    // point list from being its own output.
    const std::string stem = inputName.substr(0, inputName.rfind('.'));
    return inputFormatOf(inputName) == InputFormat::PointList ? stem + ".stream.pts"
                                                              : stem + ".pts";
}

bool convertObjFile(const std::string& objName, std::ostream& out, std::ostream& err,
                    const ObjReadOptions& options) {
    const std::string pointName = pointFileNameFor(objName);
    // Compared before anything is opened: "scanpts" has no known ending, is taken as OBJ and maps
    // to itself, so the output would replace the input.
    if (pointName == objName) {
        err << "meshcloud: " << objName
            << ": its output name would be its own name; not converted\n";
        return false;
    }
    std::ifstream in;
    if (!openInput(objName, in, err)) {
        return false;
    }
    PointStreamWriter writer(pointName, out, err);
    const ObjReadStats stats = readObj(in, objName, writer, out, err, options);
    // Comes before the commit, so the vertices are named even when the reading failed and no file
    // is written.
    reportUnreachableVertices(objName, writer, err);
    if (!stats.isStarted || !commitWholeRead(objName, stats.readError, writer, err)) {
        return false;
    }
    // The file holds every face that could be read; the status still tells a script that some
    // lines of the input were left out (each one was named on err).
    return reportLeftOut(objName, stats.invalidFaces + stats.overlongLines, writer, err);
}

bool convertPlyFile(const std::string& plyName, std::ostream& out, std::ostream& err,
                    const PlyReadOptions& options) {
    const std::string pointName = outputNameFor(plyName);
    std::ifstream in;
    if (!openInput(plyName, in, err)) {
        return false;
    }
    PlyReadOptions sized = options;
    // A negative size means the caller gave none, so it is taken from the file; a size set by the
    // caller is kept.
    if (sized.inputBytes < 0) {
        sized.inputBytes = fileSizeBytes(plyName);
    }
    PointStreamWriter writer(pointName, out, err);
    const PlyReadStats stats = readPly(in, plyName, writer, out, err, sized);
    // The message speaks of dropped triangles, which a cloud does not have; vertices left out of a
    // cloud are counted in skippedVertices instead.
    if (stats.content == PlyContent::Mesh) {
        reportUnreachableVertices(plyName, writer, err);
    }
    if (!stats.isRead) {
        // The writer, destroyed unfinished, removes its temporary file.
        if (!stats.problem.empty()) {
            err << "meshcloud: " << stats.problem << "; " << pointName << " not written\n";
        }
        return false;
    }
    if (!writer.finish()) {
        return false;
    }
    // One sum serves both contents: faces that could not be used in a mesh and vertices skipped in
    // a cloud.
    return reportLeftOut(plyName, stats.invalidFaces + stats.skippedVertices, writer, err);
}

bool convertTextCloudFile(const std::string& cloudName, std::ostream& out, std::ostream& err,
                          const TextCloudOptions& options) {
    const std::string pointName = outputNameFor(cloudName);
    std::ifstream in;
    if (!openInput(cloudName, in, err)) {
        return false;
    }
    return writeTextCloud(in, cloudName, pointName, out, err, options);
}

// The ending ".pts" is shared by text point lists and point stream files, so the content decides.
// Only a list with normals is converted; a file that is already a stream also returns false,
// because no output was made.
bool convertPointListFile(const std::string& listName, std::ostream& out, std::ostream& err,
                          const TextCloudOptions& options) {
    const std::string pointName = outputNameFor(listName);
    std::ifstream in;
    if (!openInput(listName, in, err)) {
        return false;
    }
    const PointListProbe probe = probePointList(in, fileSizeBytes(listName));
    if (probe.kind == PointListKind::StreamFile) {
        err << "meshcloud: " << listName << " is " << describePointList(probe)
            << " already; nothing to convert\n";
        return false;
    }
    if (probe.kind != PointListKind::WithNormals) {
        err << "meshcloud: " << listName << " is " << describePointList(probe)
            << (probe.kind == PointListKind::WithoutNormals
                    ? "; a point stream file needs a normal per point (x y z nx ny nz lines)"
                    : "")
            << "; " << pointName << " not written\n";
        return false;
    }
    // The probe has read from this stream and may have met its end. seekg does nothing while the
    // fail bit is set, so the state is cleared first; the reader then starts again at the first
    // byte.
    in.clear();
    in.seekg(0);
    TextCloudOptions listOptions = options;
    // Set on a copy of the options: a point list may open with a line holding its point count,
    // which must not be taken for a malformed point.
    listOptions.mayStartWithCount = true;
    return writeTextCloud(in, listName, pointName, out, err, listOptions);
}

bool convertLasFile(const std::string& lasName, std::ostream& out, std::ostream& err,
                    const LasReadOptions& options) {
    const std::string pointName = outputNameFor(lasName);
    // Decided by the name before opening, so even a .laz file that does not exist gets this
    // message.
    if (endsWithIgnoringCase(lasName, ".laz")) {
        err << "meshcloud: " << lasName
            << " is compressed LAS (LAZ), which meshcloud does not read: decompress it to a .las "
               "file first; "
            << pointName << " not written\n";
        return false;
    }
    std::ifstream in;
    if (!openInput(lasName, in, err)) {
        return false;
    }
    LasReadOptions sized = options;
    if (sized.inputBytes < 0) {
        sized.inputBytes = fileSizeBytes(lasName);
    }
    PointStreamWriter writer(pointName, out, err);
    const LasReadStats stats = readLas(in, lasName, writer, out, err, sized);
    if (!stats.isRead) {
        // The reason is printed only if the reader gave one; an empty problem adds no line here,
        // but the conversion still fails.
        if (!stats.problem.empty()) {
            err << "meshcloud: " << stats.problem << "; " << pointName << " not written\n";
        }
        return false;
    }
    if (!writer.finish()) {
        return false;
    }
    return reportLeftOut(lasName, stats.skippedPoints, writer, err);
}

bool convertFile(const std::string& inputName, std::ostream& out, std::ostream& err) {
    switch (inputFormatOf(inputName)) {
    case InputFormat::Las:
        return convertLasFile(inputName, out, err);
    case InputFormat::Ply:
        return convertPlyFile(inputName, out, err);
    case InputFormat::TextCloud:
        return convertTextCloudFile(inputName, out, err);
    case InputFormat::PointList:
        return convertPointListFile(inputName, out, err);
    // Leaves the switch for the OBJ conversion below, so the function returns a value on every
    // path. With no default label, compilers can warn when a new format is not handled here.
    case InputFormat::Obj:
        break;
    }
    return convertObjFile(inputName, out, err);
}
