// The encoder's choice of form; that each form decodes right is the
// round-trip tests' business.
#include <limits>
#include <stdexcept>

#include "support.h"

namespace constants_test {
namespace {

using namespace blob_encoder;

// Only the first encoded byte, the tag, is checked. The pairs on either side of a limit matter
// most: 2147483647 still fits the 32-bit form and 2147483648 does not. A name takes the
// one-character form only if that character is ASCII; "\xc3\xa9" is one character too, but two
// bytes.
TEST(Encoder, PicksTheShortestForm) {
  struct Case {
    const char* label;
    Value value;
    char tag;
  };
  // Held as 64-bit values so that adding or subtracting 1 in the cases below cannot overflow.
  constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {"largest int32", integer(int32_max), 'l'},
      {"just above int32", integer(int32_max + 1), 'q'},
      {"just below int32", integer(int32_min - 1), 'q'},
      {"decimal in int32", integer_decimal("-17"), 'l'},
      {"decimal largest int64", integer_decimal("9223372036854775807"), 'q'},
      {"decimal just above int64", integer_decimal("9223372036854775808"), 'g'},
      {"decimal lowest int64", integer_decimal("-9223372036854775808"), 'q'},
      {"decimal just below int64", integer_decimal("-9223372036854775809"), 'g'},
      {"+0.0", real(+0.0), 'Z'},
      {"-0.0", real(-0.0), 'Z'},
      {"NaN", real(std::numeric_limits<double>::quiet_NaN()), 'Z'},
      {"infinity", real(std::numeric_limits<double>::infinity()), 'Z'},
      {"plain float", real(0.5), 'f'},
      {"smallest subnormal", real(std::numeric_limits<double>::denorm_min()), 'f'},
      {"one ASCII char name", name("x"), 'w'},
      {"one non-ASCII char name", name("\xc3\xa9"), 'a'},
      {"longer name", name("xy"), 'a'},
      {"empty name", name(""), 'a'},
      {"text", text("x"), 'u'},
      {"text with NUL", text("x\0"), 'v'},
      {"empty bytes", bytes(""), 'c'},
      {"bytes", bytes("xy"), 'c'},
      {"bytes with NUL", bytes("\0"), 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.value.encoded.empty());
    EXPECT_EQ(static_cast<char>(c.value.encoded[0]), c.tag);
  }
}

// The first number is 2**128 + 1, which in chunks from the top is 1, 0, 1, the same as the second
// value. Equal ints become one object in the loader, so the two slots are compared by pointer.
TEST(Encoder, DecimalAndBigIntFormsDecodeToTheSameNumber) {
  LoadedBlob blob({{"s",
                    {integer_decimal("340282366920938463463374607431768211457"), big_integer(false, {1, 0, 1}),
                     integer_decimal("-18446744073709551616")}}});
  std::vector<PyObject*> table = blob.load("s");
  EXPECT_TRUE(same_value(table[0], evaluate("2**128 + 1").get()));
  EXPECT_EQ(table[1], table[0]);
  EXPECT_TRUE(same_value(table[2], evaluate("-2**64").get()));
}

TEST(Encoder, RejectsWhatTheBlobCannotHold) {
  EXPECT_THROW(name("a\0b"), std::invalid_argument);
  // The explicit length keeps the NUL inside the view; built from the bare literal, the view would
  // end at "a" and be a valid name. The section name below is built the same way for the same
  // reason.
  EXPECT_THROW(builtin(std::string_view("a\0b", 3)), std::invalid_argument);
  EXPECT_THROW(dict({integer(1)}, {}), std::invalid_argument);
  EXPECT_THROW(integer_decimal("12a"), std::invalid_argument);
  EXPECT_THROW(integer_decimal("-"), std::invalid_argument);
  EXPECT_THROW(encode_blob({{std::string("a\0b", 3), {}}}), std::invalid_argument);
  // A section's value count is stored in two bytes, which hold at most 65535.
  EXPECT_THROW(encode_blob({{"s", std::vector<Value>(70000, none())}}), std::invalid_argument);
}

}  // namespace
}  // namespace constants_test
