// Whole-token number parsing for the point cloud readers: unlike atof and atoi, a token that is
// not entirely one number is rejected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
