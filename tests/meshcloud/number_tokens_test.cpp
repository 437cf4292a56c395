/*
 * Compares parseAtof and parseAtoi with the C library's atof and atoi on the same text, so
 * partial, empty and overflowing input is held to the library's own results.
 */
#include "meshcloud/number_tokens.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(NumberTokens, AtofAndAtoiFormsGiveTheCLibraryValues) {
    const char* floats[] = {"1.5", "-2",  ".5",  "1e3",   "1e",    "+3",       "0x10",   "inf",
                            "-0",  "abc", "12a", "1e-50", "1e400", "4.2e-320", "-.25e+1"};
    for (const char* text : floats) {
        SCOPED_TRACE(text);
        const double expected = std::atof(text);
        // 0.0 and -0.0 compare equal, so only the sign bit tells them apart for "-0".
        EXPECT_EQ(std::signbit(parseAtof(text)), std::signbit(expected));
        EXPECT_EQ(parseAtof(text), expected);
    }
    // NaN is unequal to itself, so it can't join the loop above.
    EXPECT_TRUE(std::isnan(parseAtof("nan")));
    const char* integers[] = {"12/5/9", "-3", "+4", "x", "", "007", "2//1", " 8"};
    for (const char* text : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseAtoi(text), std::atoi(text));
    }
}
