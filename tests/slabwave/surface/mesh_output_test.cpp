#include "slabwave/config/run_config.h"
#include "slabwave/config/run_status.h"
#include "slabwave/octree/tree.h"
#include "slabwave/surface/dual_marching_cubes.h"
#include "slabwave/surface/mc_case_table.h"
#include "slabwave/surface/mesh_output.h"
#include "slabwave/wavelet/iso_value.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every test works in a directory of its own, which it enters and leaves again.
class MeshOutputTest : public testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        directory_ = previous_ /
                     ("mesh_output_" +
                      std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        fs::current_path(directory_);
        resetMeshOutput();
        runStatus = RunStatus{};
    }
    void TearDown() override {
        resetMeshOutput();
        runStatus = RunStatus{};
        releaseTree();
        resetIsoValue();
        resetRunConfig();
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }

    // Names of the files in the test's directory.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path previous_;
    fs::path directory_;
};

const unsigned char SomeRecord[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Makes the current file exactly length bytes long by moving its write position (the gap is
// a hole, so nothing of that size is written to disk).
void growCurrentFileTo(int64_t length) {
    std::FILE* file = currentMeshFile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fflush(file), 0);
    ASSERT_EQ(::fseeko(file, length - 13, SEEK_SET), 0);
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    ASSERT_EQ(::ftello(file), length);
}

TEST_F(MeshOutputTest, FileNamesCountFromOutput00) {
    struct Case {
        int32_t number;
        const char* name;
    };
    for (const Case c :
         {Case{0, "output00.bobj"}, Case{1, "output01.bobj"}, Case{2, "output02.bobj"},
          Case{99, "output99.bobj"}, Case{100, "output100.bobj"}}) {
        EXPECT_EQ(meshFileName(c.number), c.name);
    }
}

TEST_F(MeshOutputTest, FileLongerThan300MiBAtASlabBoundaryIsNotContinued) {
    prepareMeshFileForSlab(); // first slab: output00
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    std::FILE* first = currentMeshFile();

    growCurrentFileTo(MaxMeshFileBytes); // exactly 300 MiB: continued
    prepareMeshFileForSlab();
    EXPECT_EQ(currentMeshFile(), first);

    writeMeshBytes(SomeRecord, 1); // one byte more: the next slab goes to output01
    prepareMeshFileForSlab();
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    prepareMeshFileForSlab(); // small again: continued
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    growCurrentFileTo(MaxMeshFileBytes + 13);
    prepareMeshFileForSlab(); // output02
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    closeMeshFile();
    EXPECT_FALSE(fs::exists("output00.bobj")) << "published before the run ended";

    finishMeshOutput(true);
    EXPECT_FALSE(runStatus.isFailed);
    EXPECT_EQ(files(), (std::set<std::string>{"output00.bobj", "output01.bobj", "output02.bobj"}));
    EXPECT_EQ(fs::file_size("output00.bobj"), static_cast<uintmax_t>(MaxMeshFileBytes + 1));
    EXPECT_EQ(fs::file_size("output01.bobj"), static_cast<uintmax_t>(MaxMeshFileBytes + 13));
    EXPECT_EQ(fs::file_size("output02.bobj"), 13u);
}

TEST_F(MeshOutputTest, FailedRunLeavesAnEarlierFileUntouched) {
    { std::ofstream("output00.bobj", std::ios::binary) << "earlier run"; }
    prepareMeshFileForSlab();
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    closeMeshFile();
    finishMeshOutput(false);
    EXPECT_EQ(files(), std::set<std::string>{"output00.bobj"});
    std::ifstream in("output00.bobj", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "earlier run");
}

// A link planted where a predictable temporary name would be is never written through.
TEST_F(MeshOutputTest, PlantedLinkIsNeverFollowed) {
    { std::ofstream("victim", std::ios::binary) << "victim"; }
    fs::create_symlink("victim", "output00.bobj.partial-" + std::to_string(::getpid()));
    prepareMeshFileForSlab();
    writeMeshBytes(SomeRecord, sizeof(SomeRecord));
    closeMeshFile();
    finishMeshOutput(true);
    EXPECT_FALSE(runStatus.isFailed);
    std::ifstream in("victim", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("output00.bobj")));
    EXPECT_EQ(fs::file_size("output00.bobj"), sizeof(SomeRecord));
}

// A surface stage over the whole grid of a tree that is only the root (no crossing).
void runSurfaceStageOnEmptyTree(bool toFile) {
    resetRunConfig();
    runConfig.to_file = toFile;
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
    buildMcCaseTable();
    testing::internal::CaptureStdout();
    surfaceStage(0, runConfig.cellsPerAxis);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "surf slab 0/128\n");
    EXPECT_EQ(currentMeshFile(), nullptr); // the last slab closes the file
    finishMeshOutput(true);
}

TEST_F(MeshOutputTest, SlabWithoutCrossingStillCreatesTheFile) {
    runSurfaceStageOnEmptyTree(true);
    EXPECT_EQ(files(), std::set<std::string>{"output00.bobj"});
    EXPECT_EQ(fs::file_size("output00.bobj"), 0u);
}

TEST_F(MeshOutputTest, ToFileOffCreatesNothing) {
    runSurfaceStageOnEmptyTree(false);
    EXPECT_TRUE(files().empty());
}

} // namespace
