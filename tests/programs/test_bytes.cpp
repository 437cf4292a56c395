/*
 * Copies values into strings in the machine's own byte order to form binary records, and splits
 * text into lines, which withoutTimes then filters.
 */
#include "tests/programs/test_bytes.h"

#include <sstream>

void appendFloats(std::string& bytes, float x, float y, float z) {
    const float values[3] = {x, y, z};
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
}

void appendInt32(std::string& bytes, int32_t value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string vertexRecord(float x, float y, float z) {
    const float values[3] = {x, y, z};
    // The count and character form keeps the zero tag; a string built from the literal "\0" would
    // be empty.
    std::string bytes(1, '\0');
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    return bytes;
}

std::string triangleRecord(int32_t a, int32_t b, int32_t c, char tag) {
    const int32_t values[3] = {a, b, c};
    std::string bytes(1, tag);
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    return bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line end adds no empty line, but an empty line inside the text is kept.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string withoutTimes(const std::string& output) {
    std::string kept;
    for (const std::string& line : linesOf(output)) {
        // The search is case-sensitive, so both spellings are tested.
        if (line.find("time") == std::string::npos && line.find("TIME") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}
