// Bytes and text that the tests build by hand or take apart: little pieces of point files and
// mesh record files, and program output split into lines or cleared of its times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends three floats as they lie in memory (a box corner, a normal or a position).
void appendFloats(std::string& bytes, float x, float y, float z);

// Appends a 32-bit integer as it lies in memory (a point count).
void appendInt32(std::string& bytes, int32_t value);

// One 13-byte mesh record: tag 0 and the vertex's three floats.
std::string vertexRecord(float x, float y, float z);

// One 13-byte mesh record: the tag (1 for a triangle) and three vertex references.
std::string triangleRecord(int32_t a, int32_t b, int32_t c, char tag = 1);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The lines of a program's standard output without those that report times (which differ from
// run to run), each with its line end.
std::string withoutTimes(const std::string& output);
