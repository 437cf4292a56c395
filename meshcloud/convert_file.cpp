#include "meshcloud/convert_file.h"

#include "common/replacing_file.h"
#include "meshcloud/obj_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

bool endsWithIgnoringCase(const std::string& name, std::string_view ending) {
    if (name.size() < ending.size()) {
        return false;
    }
    const std::size_t start = name.size() - ending.size();
    for (std::size_t i = 0; i < ending.size(); ++i) {
        char c = name[start + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != ending[i]) {
            return false;
        }
    }
    return true;
}

bool openInput(const std::string& name, std::ifstream& in, std::ostream& err) {
    in.open(name, std::ios::binary);
    if (!in.is_open()) {
        const int error = errno;
        err << "meshcloud: cannot open " << name << ": " << std::strerror(error) << '\n';
        return false;
    }
    return true;
}

} // namespace

InputFormat inputFormatOf(const std::string& inputName) {
    if (endsWithIgnoringCase(inputName, ".ply")) {
        return InputFormat::Ply;
    }
    if (endsWithIgnoringCase(inputName, ".xyzn") || endsWithIgnoringCase(inputName, ".npts")) {
        return InputFormat::TextCloud;
    }
    return InputFormat::Obj;
}

std::string outputNameFor(const std::string& inputName) {
    if (inputFormatOf(inputName) == InputFormat::Obj) {
        return pointFileNameFor(inputName);
    }
    return inputName.substr(0, inputName.rfind('.')) + ".pts";
}

bool convertPlyFile(const std::string& plyName, std::ostream& out, std::ostream& err,
                    const PlyReadOptions& options) {
    const std::string pointName = outputNameFor(plyName);
    std::ifstream in;
    if (!openInput(plyName, in, err)) {
        return false;
    }
    PlyReadOptions sized = options;
    if (sized.inputBytes < 0) {
        sized.inputBytes = fileSizeBytes(plyName);
    }
    PointStreamWriter writer(pointName, err);
    const PlyReadStats stats = readPly(in, plyName, writer, out, err, sized);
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
    return stats.invalidFaces == 0 && stats.skippedVertices == 0;
}

bool convertTextCloudFile(const std::string& cloudName, std::ostream& err,
                          const TextCloudOptions& options) {
    const std::string pointName = outputNameFor(cloudName);
    std::ifstream in;
    if (!openInput(cloudName, in, err)) {
        return false;
    }
    PointStreamWriter writer(pointName, err);
    const TextCloudStats stats = readTextCloud(in, cloudName, writer, err, options);
    if (!stats.isStarted) {
        return false;
    }
    if (stats.readError) {
        err << "meshcloud: error while reading " << cloudName << "; " << pointName
            << " not written\n";
        return false;
    }
    if (!writer.finish()) {
        return false;
    }
    return stats.malformedLines == 0;
}

bool convertFile(const std::string& inputName, std::ostream& out, std::ostream& err) {
    switch (inputFormatOf(inputName)) {
    case InputFormat::Ply:
        return convertPlyFile(inputName, out, err);
    case InputFormat::TextCloud:
        return convertTextCloudFile(inputName, err);
    case InputFormat::Obj:
        break;
    }
    return convertObjFile(inputName, out, err);
}
