/*
 * Turns the characters of a line into tokens and tokens into numbers, without changing the text.
 * splitLine() cuts a whole line with a separator set of the caller's choice, nextToken() cuts one
 * token at a time with the fixed set of isSeparator(). The tokens are views, so they live no
 * longer than the line beneath them. parseAtof() and parseAtoi() accept a numeric prefix and yield
 * a value for any token, while the parseWhole functions return false on leftover text and then
 * leave value untouched.
 */
#include "meshcloud/number_tokens.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

SeparatorSet::SeparatorSet(std::string_view separators) {
    for (const char c : separators) {
        // The cast keeps bytes from 0x80 up inside the table: where char is signed they would be
        // negative indexes. contains() casts in the same way.
        table_[static_cast<unsigned char>(c)] = true;
    }
}

std::size_t splitLine(std::string_view line, const SeparatorSet& separators,
                      std::string_view* tokens, std::size_t maxTokens) {
    const std::size_t length = line.size();
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < maxTokens) {
        while (i < length && separators.contains(line[i])) {
            ++i;
        }
        if (i == length) {
            break;
        }
        const std::size_t start = i;
        while (i < length && !separators.contains(line[i])) {
            ++i;
        }
        tokens[count++] = line.substr(start, i - start);
    }
    return count;
}

double parseAtof(std::string_view token) {
    // Fast path: a plain decimal number, which from_chars reads with the same grammar and the
    // same correct rounding as strtod. Everything it does not take the same way (leading white
    // space, '+', hexadecimal, inf, nan, out of range, no number) goes to strtod itself.
    if (!token.empty()) {
        // The sign is skipped only to look at the character after it; from_chars still gets the
        // whole token, sign included.
        const std::size_t first = token[0] == '-' ? 1 : 0;
        if (first < token.size()) {
            const char c = token[first];
            const bool plain = (c >= '0' && c <= '9') || c == '.';
            // from_chars would stop after the 0 of "0x1A" and report success with 0, where strtod
            // reads 26.
            const bool hexadecimal = c == '0' && first + 1 < token.size() &&
                                     (token[first + 1] == 'x' || token[first + 1] == 'X');
            if (plain && !hexadecimal) {
                double value = 0.0;
                const auto result =
                    std::from_chars(token.data(), token.data() + token.size(), value);
                // Text after the number is ignored, so "1.5abc" gives 1.5. An error, such as out
                // of range, falls through to strtod below.
                if (result.ec == std::errc{}) {
                    return value;
                }
            }
        }
    }
    char small[128];
    // The strict comparison leaves room for the NUL: 127 characters still fit, 128 go through the
    // string copy.
    if (token.size() < sizeof small) {
        std::memcpy(small, token.data(), token.size());
        small[token.size()] = '\0';
        return std::strtod(small, nullptr);
    }
    const std::string copy(token);
    return std::strtod(copy.c_str(), nullptr);
}

int64_t parseAtoi(std::string_view token) {
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    std::size_t i = 0;
    const std::size_t length = token.size();
    // White space as isspace sees it in the "C" locale.
    while (i < length && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < length && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < length && token[i] >= '0' && token[i] <= '9'; ++i) {
        const int digit = token[i] - '0';
        // Tests before multiplying, so the product cannot overflow. The limit ends in ...5807:
        // after ...580 a digit 7 still fits, while 8 lowers the bound to ...579 and saturates.
        // Once value is at the limit, each further digit keeps it there.
        if (value > (limit - digit) / 10) {
            value = limit;
        } else {
            value = value * 10 + digit;
        }
    }
    // The magnitude is at most the largest int64_t, so the negation cannot overflow.
    return negative ? -value : value;
}

bool parseWholeDouble(std::string_view token, double& value) {
    // from_chars takes no '+' and no hexadecimal form (which the readers do not accept anyway).
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1);
        // With the plus removed, from_chars would accept the rest of "+-5" as -5, so a second sign
        // is refused here.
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
    // Refuses both trailing text, as in "1.5x", and text that is no number. An out-of-range number
    // passes, because from_chars still moves ptr past all of it.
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
    // An integer beyond int64_t is refused here, where parseAtoi() would saturate.
    if (token.empty() || result.ec != std::errc{} || result.ptr != end) {
        return false;
    }
    value = parsed;
    return true;
}

// From "  10 20" the first call gives "10" and leaves " 20"; the separator after a token stays in
// rest and is skipped by the next call.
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
        // Bytes outside ASCII fail this test whether char is signed or not, and each one becomes
        // its own '?'.
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (token.size() > 40) {
        shown += "...";
    }
    return shown;
}
