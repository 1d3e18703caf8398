// The one whole-number grammar of command lines and files.
#include "dos/number.h"

#include <gtest/gtest.h>

#include <optional>

namespace korva::dos {
namespace {

// A row pairs a text with the exact result ParseWholeNumber must give, so one table and one loop
// cover accepted and refused spellings alike.
struct NumberCase {
  const char* text;
  // Empty means the text is refused, which keeps a refusal distinct from a parsed 0.
  std::optional<int32_t> value;
};

// Hex digits fill a 32-bit pattern read as signed, so $FFFFFFFF is -1, while decimal 2147483648 is
// refused. Leading zeros do not count towards the width: $000000001 is 1.
const NumberCase kNumbers[] = {
    {"0", 0},
    {"45", 45},
    {"007", 7},
    {"  15", 15},
    {"+5", 5},
    {"-1", -1},
    {" -12", -12},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$10", 16},
    {"$ff", 255},
    {"$Ab", 171},
    {"-$10", -16},
    {"+$10", 16},
    {"  $7FFFFFFF", 2147483647},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$000000001", 1},
    {"$100000000", std::nullopt},
    {"-$80000000", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"-$", std::nullopt},
    {"15 ", std::nullopt},
    {"1 5", std::nullopt},
    {"+-5", std::nullopt},
    {"- 5", std::nullopt},
    {"12a", std::nullopt},
    {"$1G", std::nullopt},
    {"0x10", std::nullopt},
    {"\t5", std::nullopt},
    {"$ 1", std::nullopt},
    {"X", std::nullopt},
};

TEST(ParseWholeNumber, FollowsTheGrammar) {
  for (const NumberCase& c : kNumbers) {
    // The quotes make blanks visible in a failure message, as in "15 " against "15".
    EXPECT_EQ(ParseWholeNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace korva::dos
