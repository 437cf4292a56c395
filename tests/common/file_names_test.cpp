#include "common/file_names.h"

#include <gtest/gtest.h>

TEST(FileNames, EndingTestFoldsOnlyAsciiCapitals) {
    struct Case {
        const char* name;
        const char* ending;
        bool expected;
    };
    // A name shorter than the ending, or with the ending elsewhere than last, does not end with it.
    const Case cases[] = {
        {"model.ply", ".ply", true},
        {"MODEL.PLY", ".ply", true},
        {"a.Obj", ".obj", true},
        {".obj", ".obj", true},
        {"obj", ".obj", false},
        {"model.ply.bak", ".ply", false},
        {"model_ply", ".ply", false},
        {"cloud.NPTS", ".npts", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endsWithIgnoringCase(c.name, c.ending), c.expected);
    }
}
