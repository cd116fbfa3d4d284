// The exact values at the ends of the accepted range, which no test run can write out in full.

#include "driver/face_count.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quadspray {
namespace {

TEST(FaceCount, RangeEndsExactly) {
    const struct {
        const char* text;
        bool in_range;
        std::int32_t value;
    } cases[] = {
        {"536870911", true, 536870911},
        {"-536870912", true, -536870912},
        {"536870912", false, 0},
        {"-536870913", false, 0},
        {" +0536870911x", true, 536870911},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FaceCount parsed = parse_face_count(c.text);
        EXPECT_EQ(parsed.in_range, c.in_range);
        EXPECT_EQ(parsed.value, c.value);
    }
}

} // namespace
} // namespace quadspray
