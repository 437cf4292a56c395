// meshcloud: turns Wavefront OBJ triangle meshes into point stream files.
// Usage: meshcloud file.obj [more.obj ...]; each X.obj gives X.pts.
#include "meshcloud/obj_reader.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "Please specify an OBJ file.\n";
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (!convertObjFile(argv[i], std::cout, std::cerr)) {
            status = 1;
        }
    }
    std::cout.flush();
    return status;
}
