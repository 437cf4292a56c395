// Tokens and numbers of the text formats. The whole-token parsers (text clouds, PLY) reject a
// token that is not entirely one number; the OBJ reader reads numbers as atof and atoi do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A set of separator characters for splitLine, looked up in one step per character.
class SeparatorSet {
  public:
    explicit SeparatorSet(std::string_view separators);
    bool contains(char c) const { return table_[static_cast<unsigned char>(c)]; }

  private:
    std::array<bool, 256> table_{};
};

// Splits a line into tokens: every separator ends the current token and empty tokens are
// dropped. Stores at most maxTokens tokens (views into line) and returns how many it stored;
// it stops looking once maxTokens were found.
std::size_t splitLine(std::string_view line, const SeparatorSet& separators,
                      std::string_view* tokens, std::size_t maxTokens);

// atof on a token: the longest prefix that is a floating-point number as strtod reads it
// (leading white space, sign, decimal or hexadecimal forms, inf, nan), converted to double;
// a token without one gives 0. Exactly std::atof's value, without needing a terminating NUL.
double parseAtof(std::string_view token);

// atoi on a token: leading white space, an optional sign and decimal digits; a token without
// digits gives 0. Values beyond the range of int64_t saturate instead of overflowing, which
// keeps every out-of-range face number out of range.
int64_t parseAtoi(std::string_view token);

// A decimal floating-point number (optional sign, digits with an optional point, optional
// exponent; also inf, infinity and nan), the whole token. Values beyond the range of double give
// +-infinity, tiny ones round toward zero, as strtod reads them. False for anything else.
bool parseWholeDouble(std::string_view token, double& value);

// A decimal integer with an optional sign, the whole token, within the range of int64_t.
bool parseWholeInteger(std::string_view token, int64_t& value);

// Cuts the next token off rest: separators are the space, tab, carriage return, form feed and
// vertical tab; runs of them count as one. False (rest emptied) when only separators remain.
bool nextToken(std::string_view& rest, std::string_view& token);

// A token as shown in a message: at most 40 characters (then "..."), anything unprintable as '?'.
std::string printableToken(std::string_view token);
