// Rules about file names shared by the programs.
#pragma once

#include <cstddef>
#include <string_view>

// Whether name ends with ending, where ending is written in lower case and the letters A-Z of
// name count as their lower-case forms (no other byte is folded, whatever the locale):
// "Model.PLY" ends with ".ply", "model.ply.bak" and "ply" do not.
inline bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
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
