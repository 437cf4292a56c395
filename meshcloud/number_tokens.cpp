#include "meshcloud/number_tokens.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

bool parseWholeDouble(std::string_view token, double& value) {
    // from_chars takes no '+' and no hexadecimal form (which the readers do not accept anyway).
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1);
        if (!token.empty() && token[0] == '-') {
            return false;
        }
    }
    if (token.empty()) {
        return false;
    }
    const char* const end = token.data() + token.size();
    double parsed = 0.0;
    const auto result = std::from_chars(token.data(), end, parsed);
    if (result.ptr != end) {
        return false;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // The same text through strtod gives the overflowed or underflowed value.
        const std::string copy(token);
        parsed = std::strtod(copy.c_str(), nullptr);
    } else if (result.ec != std::errc{}) {
        return false;
    }
    value = parsed;
    return true;
}

bool parseWholeInteger(std::string_view token, int64_t& value) {
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1);
        if (!token.empty() && token[0] == '-') {
            return false;
        }
    }
    const char* const end = token.data() + token.size();
    int64_t parsed = 0;
    const auto result = std::from_chars(token.data(), end, parsed);
    if (token.empty() || result.ec != std::errc{} || result.ptr != end) {
        return false;
    }
    value = parsed;
    return true;
}

bool nextToken(std::string_view& rest, std::string_view& token) {
    std::size_t i = 0;
    while (i < rest.size() && isSeparator(rest[i])) {
        ++i;
    }
    if (i == rest.size()) {
        rest = {};
        return false;
    }
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) {
        ++j;
    }
    token = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return true;
}

std::string printableToken(std::string_view token) {
    std::string shown;
    for (const char c : token.substr(0, 40)) {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (token.size() > 40) {
        shown += "...";
    }
    return shown;
}
