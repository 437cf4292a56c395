/*
 * Parses the text header of a PLY file into a PlyHeader and leaves the reader at the first byte of
 * the body. readPlyHeader() checks the magic, then takes one line at a time from nextHeaderLine()
 * and passes it by keyword to the parser for that kind of line. Elements are collected in file
 * order, and a property joins the element declared last, so the order of lines carries meaning.
 * The first failure sets problem and ends the parse; the header is complete only when true is
 * returned.
 */
#include "meshcloud/ply_header.h"

#include "meshcloud/number_tokens.h"

#include <cstring>

namespace {

// Bounds the header as a whole, 1048576 bytes, so that endless short lines or comments are refused
// too; the line limit below bounds a single line.
constexpr int64_t MaxHeaderBytes = int64_t{1} << 20;
constexpr std::size_t MaxHeaderLineBytes = std::size_t{1} << 16;

struct TypeName {
    std::string_view name;
    PlyType type;
};

// Each type has two spellings that map to the same value. Names are compared exactly, so "Float"
// is unknown.
constexpr TypeName TypeNames[] = {
    {"char", PlyType::Int8},       {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
    {"uint8", PlyType::UInt8},     {"short", PlyType::Int16},     {"int16", PlyType::Int16},
    {"ushort", PlyType::UInt16},   {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
    {"int32", PlyType::Int32},     {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
    {"float", PlyType::Float32},   {"float32", PlyType::Float32}, {"double", PlyType::Float64},
    {"float64", PlyType::Float64},
};

} // namespace

int plyTypeBytes(PlyType type) {
    switch (type) {
    case PlyType::Int8:
    case PlyType::UInt8:
        return 1;
    case PlyType::Int16:
    case PlyType::UInt16:
        return 2;
    case PlyType::Int32:
    case PlyType::UInt32:
    case PlyType::Float32:
        return 4;
    case PlyType::Float64:
        return 8;
    }
    // The types in TypeNames all return inside the switch; this line serves any other value.
    return 1;
}

bool isPlyIntegerType(PlyType type) {
    return type != PlyType::Float32 && type != PlyType::Float64;
}

bool parsePlyType(std::string_view name, PlyType& type) {
    for (const TypeName& entry : TypeNames) {
        if (entry.name == name) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

namespace {

// Up to six tokens are enough for every header line; a seventh only marks "too many".
constexpr std::size_t MaxHeaderTokens = 7;

// The tokens of one header line, at most MaxHeaderTokens of them.
struct HeaderLine {
    // Views into the reader's buffer, valid until the next line is read; names that must last are
    // copied into strings. Entries from count on may be left over from an earlier line, so count
    // has to be checked before a token is used.
    std::string_view tokens[MaxHeaderTokens];
    std::size_t count = 0;
};

// Reads the next header line into line, counting it in header.lines. False with problem set at
// the end of the input, on a read error or an overlong line, or once the header grows too long.
bool nextHeaderLine(LineReader& reader, PlyHeader& header, HeaderLine& line, std::string& problem) {
    std::string_view text;
    const LineReader::Status status = reader.next(text);
    // End stands for both a used-up input and a failed stream; readError() tells which message
    // fits.
    if (status == LineReader::Status::End) {
        problem =
            reader.readError() ? "read error inside the header" : "file ends before end_header";
        return false;
    }
    // Counted before the checks below, so header.lines includes the line that is refused for its
    // length.
    ++header.lines;
    if (status == LineReader::Status::Overlong) {
        problem = "header line longer than " + std::to_string(MaxHeaderLineBytes) + " characters";
        return false;
    }
    // consumedBytes() counts from the reader's creation, so the limit measures the header only
    // when nothing was read before it. A header of exactly the limit still passes.
    if (reader.consumedBytes() > MaxHeaderBytes) {
        problem = "header longer than " + std::to_string(MaxHeaderBytes) + " bytes";
        return false;
    }
    line.count = 0;
    while (line.count < MaxHeaderTokens && nextToken(text, line.tokens[line.count])) {
        ++line.count;
    }
    return true;
}

// "format <encoding> 1.0", the only one of its kind.
bool parseFormatLine(const HeaderLine& line, bool& hasFormat, PlyHeader& header,
                     std::string& problem) {
    if (hasFormat) {
        problem = "second format line";
        return false;
    }
    if (line.count != 3) {
        problem = "format line is not \"format <encoding> 1.0\"";
        return false;
    }
    const std::string_view encoding = line.tokens[1];
    if (encoding == "ascii") {
        header.format = PlyFormat::Ascii;
    } else if (encoding == "binary_little_endian") {
        header.format = PlyFormat::BinaryLittleEndian;
    } else if (encoding == "binary_big_endian") {
        header.format = PlyFormat::BinaryBigEndian;
    } else {
        problem = "unknown format '" + printableToken(encoding) + "'";
        return false;
    }
    if (line.tokens[2] != "1.0") {
        problem = "unsupported format version '" + printableToken(line.tokens[2]) + "'";
        return false;
    }
    // Set only after encoding and version have passed; checkEndLine() relies on it to know that
    // header.format came from the file.
    hasFormat = true;
    return true;
}

// "element <name> <count>": a new element after the ones declared so far.
bool parseElementLine(const HeaderLine& line, PlyHeader& header, std::string& problem) {
    PlyElement element;
    // The count of tokens is tested first, so tokens[2] belongs to this line. A count such as "-1"
    // parses as an integer and is refused by the last test; 0 is allowed.
    if (line.count != 3 || !parseWholeInteger(line.tokens[2], element.count) || element.count < 0) {
        problem = "element line is not \"element <name> <count>\" with a count >= 0";
        return false;
    }
    element.name = std::string(line.tokens[1]);
    header.elements.push_back(std::move(element));
    return true;
}

// "property <type> <name>" or "property list <integer type> <type> <name>": a property of the
// element declared last.
bool parsePropertyLine(const HeaderLine& line, PlyHeader& header, std::string& problem) {
    if (header.elements.empty()) {
        problem = "property line before any element line";
        return false;
    }
    PlyProperty property;
    bool isValid = false;
    // The number of tokens and the word "list" choose the form: "property float x" has 3 tokens,
    // "property list uchar int vertex_indices" has 5. Any other shape leaves isValid false and
    // gets the common message below.
    if (line.count == 3 && line.tokens[1] != "list") {
        isValid = parsePlyType(line.tokens[1], property.type);
        property.name = std::string(line.tokens[2]);
    } else if (line.count == 5 && line.tokens[1] == "list") {
        property.isList = true;
        // The count type comes first and must be an integer type, since it holds a number of
        // entries; the entries themselves may be of any known type.
        isValid = parsePlyType(line.tokens[2], property.countType) &&
                  isPlyIntegerType(property.countType) &&
                  parsePlyType(line.tokens[3], property.type);
        property.name = std::string(line.tokens[4]);
    }
    if (!isValid) {
        problem = "property line is not \"property <type> <name>\" or \"property list "
                  "<integer type> <type> <name>\" with known types";
        return false;
    }
    header.elements.back().properties.push_back(std::move(property));
    return true;
}

// "end_header" alone, after the format line.
bool checkEndLine(const HeaderLine& line, bool hasFormat, std::string& problem) {
    if (line.count != 1) {
        problem = "end_header line holds more than end_header";
        return false;
    }
    if (!hasFormat) {
        problem = "no format line before end_header";
        return false;
    }
    return true;
}

} // namespace

bool readPlyHeader(LineReader& reader, PlyHeader& header, std::string& problem) {
    // Clears what an earlier use left behind, since the element parser appends and the line
    // counter is tested against 1 below.
    header = PlyHeader{};
    // The limit stays in force on the reader after the return, until setMaxLineBytes() is called
    // again.
    reader.setMaxLineBytes(MaxHeaderLineBytes);
    // Looking at three bytes first refuses a foreign file before a line end is searched for in it.
    // The peek consumes nothing, so the same bytes come back as the first line; an input shorter
    // than three bytes gives nullptr.
    const char* magic = reader.peekBytes(3);
    if (magic == nullptr || std::memcmp(magic, "ply", 3) != 0) {
        problem = "not a PLY file (it does not start with \"ply\")";
        return false;
    }
    bool hasFormat = false;
    HeaderLine line;
    for (;;) {
        if (!nextHeaderLine(reader, header, line, problem)) {
            return false;
        }
        // The peek saw only a prefix: a first line "plywood" gets past it and is refused here.
        if (header.lines == 1) {
            if (line.count != 1 || line.tokens[0] != "ply") {
                problem = "not a PLY file (its first line is not \"ply\")";
                return false;
            }
            continue;
        }
        if (line.count == 0) {
            continue;
        }
        const std::string_view keyword = line.tokens[0];
        // Skipped on the first token alone, so a comment may hold any number of words; it still
        // counts toward the line and header limits.
        if (keyword == "comment" || keyword == "obj_info") {
            continue;
        }
        bool isValid = false;
        if (keyword == "format") {
            isValid = parseFormatLine(line, hasFormat, header, problem);
        } else if (keyword == "element") {
            isValid = parseElementLine(line, header, problem);
        } else if (keyword == "property") {
            isValid = parsePropertyLine(line, header, problem);
        } else if (keyword == "end_header") {
            // The only way out with true. The line end is already consumed, so peekBytes() next
            // shows the first byte of the body.
            return checkEndLine(line, hasFormat, problem);
        } else {
            // isValid is still false here, so the test below ends the parse with this message.
            problem = "unknown header line '" + printableToken(keyword) + "'";
        }
        if (!isValid) {
            return false;
        }
    }
}
