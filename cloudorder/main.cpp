// cloudorder <infile> [outfile]: turns a point stream file onto its longest axis and sorts it by z.
#include "cloudorder/chunk_split.h"
#include "cloudorder/sort_point_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::printf("usage: cloudorder <infile> [outfile]\n");
        return 2;
    }
    const char* outputName = argc == 3 ? argv[2] : argv[1];
    return sortPointFile(argv[1], outputName, MaxChunkPoints) ? 0 : 1;
}
