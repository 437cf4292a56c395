// meshcloud: turns Wavefront OBJ and PLY meshes and text point clouds into point stream files.
// Usage: meshcloud file.obj [more.ply cloud.xyzn ...]; X.obj gives X.pts (its last three
// characters replaced), X.ply, X.xyzn and X.npts give X.pts.
#include "meshcloud/convert_file.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "Please specify an OBJ file.\n";
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (!convertFile(argv[i], std::cout, std::cerr)) {
            status = 1;
        }
    }
    std::cout.flush();
    return status;
}
