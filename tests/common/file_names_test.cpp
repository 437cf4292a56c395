#include "common/file_names.h"

#include <gtest/gtest.h>

TEST(FileNames, EndingTestFoldsOnlyAsciiCapitals) {
    struct Case {
        const char* name;
        const char* ending;
        bool expected;
    };
    const Case cases[] = {
        {"model.ply", ".ply", true},
        {"MODEL.PLY", ".ply", true},
        {"a.Obj", ".obj", true},
        {".obj", ".obj", true},
        {"obj", ".obj", false},          // shorter than the ending
        {"model.ply.bak", ".ply", false}, // the ending must be last
        {"model_ply", ".ply", false},
        {"cloud.NPTS", ".npts", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endsWithIgnoringCase(c.name, c.ending), c.expected);
    }
}
