// RunConfig: the process-wide options of a reconstruction run and the grid and slab
// parameters derived from them; NodeLayout: where each block of an octree node lies.
#pragma once

#include "common/vec3f.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

enum class Wavelet : int32_t { Haar = 0, Daub4 = 1 };

// How a point's share of the surface is found: count divides by the count of its finest cell;
// area takes the normal's length as its area; density estimates it from point counts around it.
enum class Weights : int32_t { Count = 0, Area = 1, Density = 2 };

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
    bool centred = false;
    // Polygons of the dual cubes triangulated without chords on the cube faces: two cubes
    // beside one face never both draw one, so no edge gets four triangles.
    bool manifold = false;
    bool mark_far = false;
    // With stream, the first pass releases the fine levels of slab k only after the points of
    // slab k + 1 are added (Haar also adds slab k only after slab k + 1 is inserted). Reading
    // hands a point on the plane between them to slab k + 1 while insertion puts it in slab k
    // (the lower half on a centre plane); released at once, its path would end at the slab
    // depth and weigh it as if that node were its leaf.
    bool late_release = false;
    Weights weights = Weights::Count;
    // With N > 0, dual cubes are drawn only where one of the 8 cells N levels above the finest
    // around them holds points: no surface far from the points (open scenes); 0: everywhere.
    int32_t surf_near_pts = 0;
    // With daub4 and shrink K > 0, every wavelet coefficient is weighed by n / (n + K), n the
    // points in the 27 nodes its function covers: coefficients estimated from few points, mostly
    // sampling noise, fade. 0: none.
    int32_t shrink = 0;
    int32_t threads = 0; // threads the work is shared over; 0: every core the process may use

    // Derived by deriveRunParameters().
    int32_t treeDepth = 0;    // depth of the leaves
    int32_t slabDepth = 0;    // depth whose nodes are one slab thick (-1: the root is)
    int32_t cellsPerAxis = 0; // grid cells per axis; the root's edge in cell coordinates
    int32_t slabCount = 0;
    int32_t cellsPerSlab = 0;
    float cellSize = 0.0f;   // edge of one cell in normalised coordinates
    float gridOffset = 0.0f; // subtracted when cell coordinates become normalised ones
    Vec3f domainMin;         // box the root covers, normalised coordinates
    Vec3f domainMax;
};

// Daubechies-4: the root covers [-1, 3) per axis, so the node of depth 2 over [0, 1) per axis
// (child 7 of the root's child 0) covers the unit cube, where the points lie. The coarse tree
// and the first pass's coefficients start there.
constexpr int32_t UnitCubeDepth = 2;

// With centred, where a Daubechies-4 cell value is placed along each axis: (2 - sqrt 3)/4 of a
// cell above the cell's lower corner (see deriveRunParameters).
inline constexpr double CentredValueOffset = (2.0 - 1.7320508075688772) / 4.0;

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

// The answer to --help: the command line, every option with its values and default, and what
// the program writes. The option table starts at the line "options:".
const char* helpText();

// Applies tokens to runConfig in order: names are matched exactly and case-sensitively, each
// recognised name takes the next token as its value, any other token is skipped alone. depth
// is read like atoi (blanks, sign, digits up to the first other character, no digits gives
// 0), saturating at the int32 limits; wavelet accepts "haar" and "daub4" and otherwise keeps
// its value; to_screen prints the display warning on standard output whatever its value.
// A cfg file is read whole and its tokens are applied at once, where the pair stands, by the
// same rules (so cfg inside a file is followed too).
// Returns Run when every token was applied. An empty list, and equally a cfg file that yields
// no tokens, prints the usage text and returns Usage at once: nothing after it is applied.
// Skipped names, depth values that are not whole numbers, wavelet values other than haar and
// daub4, and flag values that are none of t, T, true, 1, f, F, false, 0 are applied as above
// and each print one warning line on standard error naming the token (and its cfg file).
// A cfg file that cannot be opened or read, is too long or holds a token too long (see
// readConfigTokens), a recognised name that is the last token of its list (the command line or
// one file), a cfg file more than MaxCfgNesting files deep (a file that includes itself), or
// one past MaxCfgFilesRead or MaxCfgTokensRead prints one line on standard error naming the
// file or the name and returns Error at once. Tokens before the problem have been applied.
// Never ends the program: the entry sequence does that on Usage and Error.
OptionsOutcome applyOptions(const std::vector<std::string>& tokens);

// Every name that applyOptions recognises (each takes a value), in no particular order. The
// option table of helpText lists each of them: reconstruct reads its names from there.
std::vector<std::string> optionNames();

// Where applyOptions writes its warnings: standard error, or nowhere when null (a caller that
// applies tokens by the thousand, such as a fuzz target).
inline std::FILE* optionWarnings = stderr;

// Files named on the command line are at nesting 1, files they name at 2, and so on; a cfg
// pair that would open a file deeper than this is an Error.
inline constexpr int MaxCfgNesting = 32;

// However the files name one another, one applyOptions call opens at most this many cfg files
// and takes at most this many tokens from them in all; the file that would pass either bound
// is an Error.
inline constexpr int64_t MaxCfgFilesRead = 1024;
inline constexpr int64_t MaxCfgTokensRead = int64_t{1} << 20;

// True exactly for "t", "T", "true" and "1".
bool parseFlag(const std::string& text);

// Reads the next token of a configuration text stream, one character at a time. Space, tab,
// line feed and carriage return are consumed and end the token; "#" ends the token too and
// discards the rest of its line through the line feed (comments of any length); every other
// byte, vertical tab, form feed and NUL included, belongs to the token. Returns what was
// collected when the stream ends or fails. The result is empty when a separator or "#" comes
// first, so callers skip empty tokens.
std::string readToken(std::istream& in);

// All non-empty tokens of a configuration stream, in order, read until the stream ends or
// fails.
std::vector<std::string> readConfigTokens(std::istream& in);

// The most bytes a cfg file may hold, and the most a token of one may have: a file is read
// whole before its tokens are applied, so an endless or huge source (cfg /dev/zero) must stop.
inline constexpr size_t MaxCfgFileBytes = size_t{1} << 20;
inline constexpr size_t MaxCfgTokenBytes = 4096;

// Opens the named configuration file, reads it whole and appends all its tokens to out. Returns
// false (out unchanged, and what went wrong in problem, if given, as words that follow the file
// name: "cannot be opened", "is longer than ...", "holds a token of ...") when the file cannot
// be opened, a read fails (a directory, for example), it holds more than MaxCfgFileBytes (only
// one byte more is read) or a token longer than MaxCfgTokenBytes.
bool readConfigTokens(const std::string& path, std::vector<std::string>& out,
                      std::string* problem = nullptr);

// The consistency rules between options, in this order: without eval_pass, above_below
// becomes above_below and blur; without stream, the same; daub4 sets eval_pass; load_plane
// stays true only with stream off, to_screen on and eval_pass (as just set) or blur on.
// Changes only above_below, eval_pass and load_plane.
void applyConsistencyRules();

// Fills nodeLayout from the options (after the consistency rules): every present block gets
// the offset where the previous present one ended, absent blocks -1, and nodeSize the total.
// Pointer blocks use the real pointer size: with 8-byte pointers the always-present blocks
// take 128 bytes (100 with pts_node) and the optional ones 32, 32, 8, 48 and 1.
void computeNodeLayout();

// Fills the derived fields of runConfig from depth, wavelet and stream, in double precision
// with truncation toward zero. Defined for every int32 depth: depths whose powers of two do
// not fit saturate cellsPerAxis and slabCount at INT32_MAX, negative exponents give 0 cells
// (cellSize then 0); checkRunParameters rejects all such values.
void deriveRunParameters();

// Number of nodes of the complete coarse tree that fill_in_mem builds after the first pass:
// every node from the fill's start depth (Haar 0, the root; daub4 2, the unit-cube node) down
// to slabDepth. 0 when slabDepth lies above the start depth; saturates at INT64_MAX.
int64_t coarseTreeNodeCount();

// Checks, after computeNodeLayout and deriveRunParameters, that the run can go ahead:
// - depth not too small: treeDepth >= 0 and slabDepth <= treeDepth (a slab at least one leaf
//   thick), i.e. depth >= 1 with Haar and >= 0 with daub4;
// - cellsPerAxis <= MaxCellsPerAxis (depth <= 14 with Haar, <= 12 with daub4);
// - with stream and fill_in_mem on, coarseTreeNodeCount() * nodeSize <= MaxCoarseTreeBytes;
// - threads from 0 to MaxThreads.
// The second pass keeps only the fine nodes near the streaming front, which depend on the data
// rather than on depth; within the grid limit it needs no bound of its own.
// Reports the first problem as one line on standard error (naming the depth and the limit) and
// returns false; returns true and prints nothing otherwise.
bool checkRunParameters();

// The walk's cell fields are 16-bit signed: the root edge may not exceed this.
inline constexpr int32_t MaxCellsPerAxis = 16384;
// Most threads a run may ask for.
inline constexpr int32_t MaxThreads = 1024;
// Upper bound on the memory of the complete coarse tree that fill_in_mem builds.
inline constexpr int64_t MaxCoarseTreeBytes = int64_t{4} << 30;
