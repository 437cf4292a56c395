// RunConfig: the process-wide options of a reconstruction run and the grid and slab
// parameters derived from them; NodeLayout: where each block of an octree node lies.
#pragma once

#include "common/vec3f.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

enum class Wavelet : int32_t { Haar = 0, Daub4 = 1 };

// Option fields carry the option names. Defaults are set by resetRunConfig(); after the
// consistency rules the record is read only.
struct RunConfig {
    std::string pts;
    int32_t depth = 7;
    Wavelet wavelet = Wavelet::Haar;
    bool to_screen = true;
    bool to_file = true;
    bool prune = false;
    bool blur = false;
    bool pts_node = false;
    bool above_below = true;
    bool eval_pass = false;
    bool stream = true;
    bool surf_at_pts = false;
    bool fill_in_mem = true;
    bool stay_open = false;
    bool load_plane = false;
    bool load_points = false;

    // Derived by deriveRunParameters().
    int32_t treeDepth = 0;    // depth of the leaves
    int32_t slabDepth = 0;    // depth whose nodes are one slab thick (-1: the root is)
    int32_t cellsPerAxis = 0; // grid cells per axis; the root's edge in cell coordinates
    int32_t slabCount = 0;
    int32_t cellsPerSlab = 0;
    float cellSize = 0.0f;    // edge of one cell in normalised coordinates
    float gridOffset = 0.0f;  // subtracted when cell coordinates become normalised ones
    Vec3f domainMin;          // box the root covers, normalised coordinates
    Vec3f domainMax;
};

// Byte offsets of the blocks of an OctNode; -1 marks a block that is absent. Blocks follow
// one another in this order with no padding, so nodeSize is odd when sideFlags is present.
struct NodeLayout {
    int32_t children = -1;       // 8 node pointers, always present
    int32_t coeffs = -1;         // 8 floats, always present
    int32_t octantCounts = -1;   // 8 int32 counts, without pts_node
    int32_t nodePointCount = -1; // 1 int32 count, with pts_node
    int32_t functionValues = -1; // 8 floats, eval_pass
    int32_t blurValues = -1;     // 8 floats, blur
    int32_t pruneData = -1;      // 8 bytes, prune
    int32_t neighbours = -1;     // 6 node pointers (-x, +x, -y, +y, -z, +z), daub4
    int32_t sideFlags = -1;      // 1 byte, above_below
    int32_t nodeSize = 0;
};

extern RunConfig runConfig;
extern NodeLayout nodeLayout;

// Puts runConfig and nodeLayout back to their start state (defaults, nothing derived).
void resetRunConfig();

// What applyOptions asks the entry sequence to do next.
enum class OptionsOutcome {
    Run,   // options applied; run the reconstruction
    Usage, // the usage text was printed; end with status 0
    Error  // a message naming the problem went to standard error; end with a non-zero status
};

// Prints the usage text to standard output.
void printUsage();

// Applies tokens to runConfig in order (name/value pairs; cfg files inlined where they
// stand). An empty list prints the usage text and returns Usage. A cfg file that cannot be
// opened, a recognised name with no value, or cfg files nested deeper than MaxCfgNesting
// (a file that includes itself) report on standard error and return Error.
OptionsOutcome applyOptions(const std::vector<std::string>& tokens);

inline constexpr int MaxCfgNesting = 32;

// True exactly for "t", "T", "true" and "1".
bool parseFlag(const std::string& text);

// Next token of a configuration text stream (blanks separate, "#" starts a comment through
// the end of the line); empty at end of stream.
std::string readToken(std::istream& in);

// All non-empty tokens of a configuration stream, in order.
std::vector<std::string> readConfigTokens(std::istream& in);

// Opens the named configuration file as text and appends all its tokens to out; returns
// false (out unchanged) when the file cannot be opened.
bool readConfigTokens(const std::string& path, std::vector<std::string>& out);

// The consistency rules between options (above_below, eval_pass, load_plane).
void applyConsistencyRules();

// Fills nodeLayout from the options.
void computeNodeLayout();

// Fills the derived fields of runConfig from depth, wavelet and stream.
void deriveRunParameters();

// Checks that the derived grid can be run: a non-negative tree depth, a root edge that the
// walk's 16-bit cell fields address, and a coarse tree within MaxCoarseTreeBytes. Reports the
// first problem on standard error (naming the value and the limit) and returns false.
bool checkRunParameters();

// The walk's cell fields are 16-bit signed: the root edge may not exceed this.
inline constexpr int32_t MaxCellsPerAxis = 16384;
// Upper bound on the memory of the complete coarse tree that fill_in_mem builds.
inline constexpr int64_t MaxCoarseTreeBytes = int64_t{4} << 30;
