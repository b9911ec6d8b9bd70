// Every fault aborts with a report on standard output; each case runs in a
// forked child so the abort can be observed.
#include <csignal>

#include "support.h"

namespace constants_test {
namespace {

using namespace blob_encoder;

// The blob is taken by value, so the caller's copy stays intact. With a section named "s" the
// header fills bytes 0 to 7, the name and its NUL 8 and 9, and the section length 10 to 13, so
// offset 12 lies in that length.
std::vector<std::uint8_t> with_flipped_bit(std::vector<std::uint8_t> blob, std::size_t offset) {
  blob.at(offset) ^= 0x10;
  return blob;
}

std::vector<std::uint8_t> with_area_length(std::vector<std::uint8_t> blob, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    // The length sits in bytes 4 to 7, low byte first: 1000 is 0x3E8 and is written as E8 03 00
    // 00. The check value in bytes 0 to 3 is left as it was.
    blob.at(4 + i) = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return blob;
}

struct Failure {
  const char* label;
  std::vector<std::uint8_t> blob;
  const char* section;
  const char* expected_output;
};

// "Missing values" reports how many were still due when the end marker came: of three slots one
// was filled, so 2. Unknown tags are reported as signed characters, so 0xC8, which is 200, appears
// as 200 - 256 = -56. A bad float selector is reported by its tag, 'Z' or 90, while the type and
// special object cases report the selector itself. A misplaced repeat marker or address shows as
// its own tag, 112 or 88.
const std::vector<Failure>& failures() {
  static const std::vector<Failure> cases = {
      {"check value mismatch", with_flipped_bit(one_section_blob({integer(1)}), 12), "s",
       "Error, corrupted constants object\n"},
      {"area longer than the blob", with_area_length(one_section_blob({integer(1)}), 1000), "s",
       "Error, corrupted constants object\n"},
      {"shorter than the header", {0, 0, 0, 0, 0}, "s", "Error, corrupted constants object\n"},
      {"missing section", one_section_blob({integer(1)}), "nope", "Missing constants section nope\n"},
      {"end marker among table values", one_section_blob({integer(1), end_marker(), integer(2)}), "s",
       "Missing values 2\n"},
      {"end marker among tuple elements", one_section_blob({raw({'T', 3, 0, 0, 0}) + integer(1) + end_marker()}), "s",
       "Missing values 2\n"},
      {"end marker among dict values",
       one_section_blob({raw({'D', 2, 0, 0, 0}) + name("a") + name("b") + integer(1) + end_marker()}), "s",
       "Missing values 1\n"},
      {"unknown tag", one_section_blob({raw({'~'})}), "s", "Missing decoding for 126\n"},
      {"unknown tag above 127", one_section_blob({integer(1), raw({0xC8})}), "s", "Missing decoding for -56\n"},
      {"special float selector 6", one_section_blob({special_real(6)}), "s", "Missing decoding for 90\n"},
      {"builtin type selector 7", one_section_blob({builtin_type(7)}), "s", "Missing anon value for 7\n"},
      {"special object selector 3", one_section_blob({special_object(3)}), "s", "Missing special value for 3\n"},
      {"previous as first slot", one_section_blob({previous()}), "s", "Missing decoding for 112\n"},
      {"previous as first element", one_section_blob({integer(1), tuple({previous()})}), "s",
       "Missing decoding for 112\n"},
      {"address inside a container", one_section_blob({tuple({address_of("x")})}), "s", "Missing decoding for 88\n"},
      {"range of a str", one_section_blob({range(text("a"), integer(1), integer(1))}), "s",
       "Cannot make constant value\n"},
      {"union of a non-tuple", one_section_blob({type_union(integer(3))}), "s", "Cannot make constant value\n"},
      {"unknown builtin", one_section_blob({builtin("dove_no_such_builtin")}), "s", "Cannot make constant value\n"},
  };
  return cases;
}

TEST(Failure, ReportsOnStandardOutputAndAborts) {
  for (const Failure& failure : failures()) {
    SCOPED_TRACE(failure.label);
    ChildOutcome outcome = run_in_child([&] {
      // A blob given as bytes carries no value counts, so the table size is passed by hand. Four
      // slots are more than any case here holds; a new case with more values needs a larger
      // number.
      LoadedBlob blob(failure.blob);
      blob.load(failure.section, 4);
    });
    EXPECT_EQ(outcome.signal, SIGABRT) << outcome.err;
    EXPECT_EQ(outcome.out, failure.expected_output);
  }
}

// The runtime's own error goes to standard error while the report goes to standard output, so it
// is looked for in the other stream.
TEST(Failure, RuntimeErrorIsPrintedBeforeTheReport) {
  ChildOutcome outcome = run_in_child([] {
    LoadedBlob blob(one_section_blob({builtin("dove_no_such_builtin")}));
    blob.load("s", 1);
  });
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_NE(outcome.err.find("AttributeError"), std::string::npos) << outcome.err;
}

// The printed line may still sit in the runtime's own buffer when the loader fails, and abort()
// does not flush that buffer. The line survives, and comes first, only if the loader flushes
// before it reports.
TEST(Failure, ReportFollowsTheProgramsPendingOutput) {
  ChildOutcome outcome = run_in_child([] {
    Ref printed = evaluate("print('buffered line')");
    LoadedBlob blob(one_section_blob({raw({'~'})}));
    blob.load("s", 1);
  });
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_NE(outcome.out.find("buffered line\nMissing decoding for 126\n"), std::string::npos) << outcome.out;
}

// The first load checks the blob; the byte changed afterwards belongs to the check value itself,
// so a second check would abort the child. A normal exit shows that there was none.
TEST(Failure, CheckValueIsVerifiedOnlyOnFirstLoad) {
  ChildOutcome outcome = run_in_child([] {
    LoadedBlob blob({{"one", {integer(1)}}, {"two", {integer(2)}}});
    blob.load("one");
    blob.bytes()[0] ^= 0x01;  // the check value no longer matches
    blob.load("two");
  });
  EXPECT_EQ(outcome.signal, 0) << outcome.out;
  EXPECT_EQ(outcome.exit_code, 0);
}

}  // namespace
}  // namespace constants_test
