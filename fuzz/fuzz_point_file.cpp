// Fuzz target: the point stream file as slabwave reads it. The whole program runs in-process on
// the input at depth 4; byte 0 of the input picks the options, the remaining bytes are the file.
//   bit 0: wavelet daub4   bit 1: stream f      bit 2: blur t       bit 3: prune t
//   bit 4: eval_pass t     bit 5: pts_node t    bit 6: surf_at_pts t bit 7: fill_in_mem f
// Beyond the sanitizers' checks, every run must either publish binary mesh files whose triangles
// refer only to vertices of their own group, or fail and leave no output file behind.
#include "common/binary_mesh_record.h"
#include "fuzz/fuzz_support.h"
#include "slabwave/pipeline/driver.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* InputName = "input_points";

std::vector<std::string> argumentsFor(uint8_t variant, const std::string& pointPath) {
    std::vector<std::string> arguments = {"slabwave", "pts", pointPath, "depth", "4"};
    struct Switch {
        uint8_t bit;
        const char* name;
        const char* value;
    };
    const Switch switches[] = {{0x01, "wavelet", "daub4"}, {0x02, "stream", "f"},
                               {0x04, "blur", "t"},        {0x08, "prune", "t"},
                               {0x10, "eval_pass", "t"},   {0x20, "pts_node", "t"},
                               {0x40, "surf_at_pts", "t"}, {0x80, "fill_in_mem", "f"}};
    for (const Switch& s : switches) {
        if ((variant & s.bit) != 0) {
            arguments.emplace_back(s.name);
            arguments.emplace_back(s.value);
        }
    }
    return arguments;
}

// A published mesh file: whole 13-byte records, groups of vertices followed by triangles whose
// references lie between -n and -1 for the n vertices of their group.
void checkMeshFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    fuzzCheck(bytes.size() % MeshRecordBytes == 0,
              "a published mesh file holds whole 13-byte records");
    int64_t groupVertices = 0;
    bool isInTriangles = false;
    for (size_t at = 0; at < bytes.size(); at += MeshRecordBytes) {
        const unsigned char* record = &bytes[at];
        if (record[0] == VertexTag) {
            if (isInTriangles) {
                groupVertices = 0;
                isInTriangles = false;
            }
            ++groupVertices;
            continue;
        }
        fuzzCheck(record[0] == TriangleTag, "the writer writes only the tags 0 and 1");
        isInTriangles = true;
        for (int corner = 0; corner < 3; ++corner) {
            const auto reference = static_cast<int32_t>(meshRecordWord(record, corner));
            fuzzCheck(reference <= -1 && reference >= -groupVertices,
                      "a triangle refers only to vertices of its own group");
        }
    }
    fuzzCheck(bytes.empty() || isInTriangles, "a mesh file ends with a triangle record");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceStandardOutput();
    ScratchDirectory::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    ScratchDirectory& scratch = ScratchDirectory::instance();
    scratch.clear();
    scratch.writeFile(InputName, data + 1, size - 1);

    std::vector<std::string> arguments = argumentsFor(data[0], scratch.pathOf(InputName));
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    scratch.enter();
    resetProgramState();
    const int status = runProgram(static_cast<int>(arguments.size()), argv.data());
    resetProgramState();
    scratch.leave();

    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        if (name == InputName) {
            continue;
        }
        fuzzCheck(status == 0, "a failed run leaves no output file behind");
        fuzzCheck(name.size() == 13 && name.rfind("output", 0) == 0 &&
                      name.compare(8, 5, ".bobj") == 0,
                  "a successful run leaves only its outputNN.bobj files");
        checkMeshFile(entry.path());
    }
    if (status == 0) {
        fuzzCheck(std::filesystem::exists(scratch.pathOf("output00.bobj")),
                  "a successful run publishes output00.bobj");
    }
    return 0;
}
