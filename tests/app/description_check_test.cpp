// The description check against what pandas really makes of job
// descriptions: each text is read the way the conversion reads it, and the
// check must pass what pandas kept and name what it changed.
#include "app/description_check.h"
#include "python_helpers.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using refs::Ref;

// The conversion's reading through pandas, and deep nesting.
constexpr const char* python_helpers = R"(
import io, json, warnings
import numpy
import pandas as pd

# pandas warns as it casts a null beside integers to NaN; that case is meant.
warnings.filterwarnings("ignore", "invalid value encountered in cast", RuntimeWarning)

def pandas_reading(text):
    return removed(pd.read_json(io.BytesIO(text), orient="index", precise_float=True).to_dict()[0])

def nested(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value
)";

std::string utf8_of(const Ref& text) {
  // Paths may hold escapes, never lone surrogates: they come from repr.
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  // A failed conversion, or an empty Ref, becomes a visible text holding the Python error. It
  // matches none of the expected paths, so the comparison fails and shows the cause; callers that
  // expect no path test the Ref first.
  return utf8 != nullptr ? utf8 : "<not a str: " + app_test::take_error_text() + ">";
}

class DescriptionCheck : public app_test::WithPythonHelpers<DescriptionCheck> {
 public:
  // pandas_reading makes one row of each top-level key and takes column 0, so all top-level values
  // share one column and its type. That is why a value can change because of its neighbours, as
  // several cases in the table show.
  static constexpr const char* helpers = python_helpers;

 protected:
  // Calls a function of the helper script with an object instead of source text. When Python
  // raises, the result is an empty Ref and the exception stays set, which is how the cases that
  // pandas refuses are recognised.
  static Ref call(const char* function, PyObject* argument) {
    PyObject* callable = PyDict_GetItemString(namespace_, function);  // borrowed
    return Ref::steal(PyObject_CallOneArg(callable, argument));
  }

  static Ref bytes(const std::string& text) {
    return Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }

  static std::string dumps(PyObject* value) {
    Ref text = Ref::steal(PyObject_CallMethod(json_, "dumps", "O", value));
    return utf8_of(text);
  }
};

// ---------------------------------------------------------------------------
// What pandas does with each kind of value.

enum class Pandas {
  keeps,    // the check passes it, and the text written back is the original's
  changes,  // the check refuses it at `path`
  refuses,  // pandas raises; `path` is the number that cannot be kept, or null
};

struct ReadingCase {
  const char* what;
  const char* text;
  Pandas pandas;
  const char* path;
};

// In the case of numbers only, 2.5 makes the shared column one of doubles, so Layers comes back as
// 2.0 and no longer matches the integer 2. Recipe comes first but is removed, so Layers is the
// entry named. In the same way the largest int64, 2**63 - 1, beside 1.5 is rounded to the double
// 2**63, and the string "007" turns into a number.
const ReadingCase reading_cases[] = {
    // Kept.
    {"a typical job",
     R"({"Name": "bracket \u2014 \u00dcn\u00efcode \ud83d\ude00", "Version": 7,
         "Recipe": {"Resin": "grey", "Temperatures": [30.5, 31.25]},
         "Layers": [{"LayerIndex": 0, "LayerStartPosZInUM": 0, "LayerThicknessInUM": 50.0,
                     "ExposureTimeInMS": 2.675, "ImageFile": "layers/00000.png"},
                    {"LayerIndex": 1, "LayerStartPosZInUM": 50, "LayerThicknessInUM": 50.0,
                     "ExposureTimeInMS": 2.775, "ImageFile": "layers/00001.png"}],
         "Exact": true, "Nothing": null, "Empty": {}, "None": [],
         "Machine": {"Name": "M1", "Offsets": [0.1, 0.2, 0.3]}})",
     Pandas::keeps, nullptr},
    {"floats parsed exactly",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0,
         "N": [0.1, 2.675, 1.7976931348623157e308, 2.2250738585072014e-308, 0.30000000000000004, 1e22, 1e-7,
               -0.0, 0.0, 123456.789, -41.05, 3.141592653589793, 1e308, 1.5E+300, 1E-5, 0e400]}]})",
     Pandas::keeps, nullptr},
    {"literals that round to the largest or smallest normal double",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0,
         "N": [1.7976931348623158e308, 2.2250738585072013e-308, 9007199254740993.0]}]})",
     Pandas::keeps, nullptr},
    {"infinities", R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": [Infinity, -Infinity]}]})",
     Pandas::keeps, nullptr},
    {"integers within 64 bits",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0,
         "N": [0, -0, 1, -7, 1000000000000000, 9007199254740993, 9223372036854775807, -9223372036854775808,
               18446744073709551615]}]})",
     Pandas::keeps, nullptr},
    {"true and 1 side by side",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "T": true, "O": 1, "F": false, "Z": 0}],
         "Exact": true, "Count": 1})",
     Pandas::keeps, nullptr},
    {"non-ASCII keys and values",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gr\u00f6\u00dfe": "\u00dcn\u00ef \ud83d\ude00"}],
         "名前": "値", "Ключ": ["значение", "ǅ"]})",
     Pandas::keeps, nullptr},
    {"a lone low surrogate", R"({"Recipe": 1, "Layers": [], "Name": "x\udc00"})", Pandas::keeps, nullptr},
    {"a NUL character", R"({"Recipe": 1, "Layers": [], "Name": "a\u0000b"})", Pandas::keeps, nullptr},
    {"nested objects and arrays, empty containers",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "A": {"b": [1, [2, {"c": null, "d": {}}], []]}}],
         "M": {"x": 1.5, "y": {"z": [[], {}, ""]}}})",
     Pandas::keeps, nullptr},
    {"a repeated key, the last value at the first place",
     R"({"Recipe": 1, "Layers": [], "A": "x", "B": 2, "A": {"b": 1}})", Pandas::keeps, nullptr},
    {"keys out of alphabetical order", R"({"Recipe": 1, "Layers": [{"b": 1, "LayerStartPosZInUM": 0, "a": 2}]})",
     Pandas::keeps, nullptr},

    // Changed.
    {"NaN in the fourth layer",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0}, {"LayerStartPosZInUM": 1}, {"LayerStartPosZInUM": 2},
                                 {"LayerStartPosZInUM": 3, "Gain": NaN}]})",
     Pandas::changes, "Layers[3].Gain"},
    {"NaN at the top level", R"({"Recipe": 1, "Layers": [], "Name": "x", "Gain": NaN})", Pandas::changes, "Gain"},
    {"NaN in an array", R"({"Recipe": 1, "Layers": [], "Machine": {"Offsets": [0.1, NaN]}})", Pandas::changes,
     "Machine.Offsets[1]"},
    {"NaN under a key that is no identifier", R"({"Recipe": 1, "Layers": [], "Machine": {"a.b": NaN}})",
     Pandas::changes, "Machine['a.b']"},
    {"a lone high surrogate at the end", R"({"Recipe": 1, "Layers": [], "Name": "x\ud800"})", Pandas::changes, "Name"},
    {"a lone high surrogate at the start",
     R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "ImageFile": "\ud800x.png"}]})", Pandas::changes,
     "Layers[0].ImageFile"},
    {"a lone high surrogate in a key", R"({"Recipe": 1, "Layers": [], "k\ud800": 1})", Pandas::changes, "['k\\ud800']"},
    {"a top level of numbers only", R"({"Recipe": 1, "Layers": 2, "Count": 3, "Scale": 2.5})", Pandas::changes,
     "Layers"},
    {"a top level of numeric strings", R"({"Recipe": "1", "Version": "007"})", Pandas::changes, "Version"},
    {"null beside integers", R"({"Recipe": 1, "Count": 1, "Missing": null})", Pandas::changes, "Count"},
    {"the largest int64 beside a float", R"({"Recipe": 1, "Big": 9223372036854775807, "Scale": 1.5})", Pandas::changes,
     "Big"},
    {"a top level of arrays only", R"({"Recipe": [1], "Layers": [{"LayerStartPosZInUM": 0, "x": 1}], "M": [2]})",
     Pandas::changes, "Layers"},

    // Refused by pandas.
    {"1e400", R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "N": 1e400}]})", Pandas::refuses, "Layers[0].N"},
    {"-1e400", R"({"Recipe": 1, "Layers": [], "N": -1e400})", Pandas::refuses, "N"},
    {"1e-400", R"({"Recipe": 1, "Layers": [], "N": [0.5, 1e-400]})", Pandas::refuses, "N[1]"},
    {"just above the largest double", R"({"Recipe": 1, "Layers": [], "M": {"max z": 1.7976931348623159e308}})",
     Pandas::refuses, "M['max z']"},
    {"the smallest subnormal", R"({"Recipe": 1, "Layers": [], "A": 1, "N": 5e-324})", Pandas::refuses, "N"},
    {"a subnormal that rounds to the smallest normal", R"({"Recipe": 1, "Layers": [], "N": 2.2250738585072012e-308})",
     Pandas::refuses, "N"},
    {"10**30", R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "N": 1000000000000000000000000000000}]})",
     Pandas::refuses, "Layers[0].N"},
    {"2**64", R"({"Recipe": 1, "Layers": [], "N": 18446744073709551616})", Pandas::refuses, "N"},
    {"-2**63 - 1", R"({"Recipe": 1, "Layers": [], "N": -9223372036854775809})", Pandas::refuses, "N"},
    {"the first of two numbers", R"({"Recipe": 1, "Layers": [], "A": [1e-400], "B": 1e400})", Pandas::refuses, "A[0]"},
    {"two lone high surrogates, no number", R"({"Recipe": 1, "Layers": [], "N": 1.5, "S": "x\ud800\ud800"})",
     Pandas::refuses, nullptr},
};

// Takes each text through pandas first and then branches on the expected outcome. Where pandas
// raises there is no second reading to compare, so the text alone is searched for the number at
// fault; otherwise json's reading, with the conversion's removals, is compared with that of
// pandas.
TEST_F(DescriptionCheck, PassesWhatPandasKeepsAndNamesWhatItChanges) {
  for (const ReadingCase& c : reading_cases) {
    SCOPED_TRACE(c.what);
    Ref text = bytes(c.text);
    Ref written = call("pandas_reading", text.get());
    // Taken before anything else runs: in the refused cases pandas has just raised, and the calls
    // below must not start with an exception set.
    std::string pandas_error = app_test::take_error_text();
    Ref path;
    if (c.pandas == Pandas::refuses) {
      ASSERT_FALSE(written) << "pandas read it";
      // The one refused case without a path, two lone high surrogates, has to give 0: pandas
      // failed there, but no number is to blame.
      EXPECT_EQ(app::first_unrepresentable_number(json_, text.get(), path), c.path ? 1 : 0) << app_test::take_error_text();
      EXPECT_EQ(path ? utf8_of(path) : "", c.path ? c.path : "") << pandas_error;
      continue;
    }
    ASSERT_TRUE(written) << pandas_error;
    Ref expected = app::expected_description(json_, text.get());
    ASSERT_TRUE(expected) << app_test::take_error_text();
    EXPECT_EQ(app::first_difference(expected.get(), written.get(), path), c.path ? 1 : 0) << app_test::take_error_text();
    EXPECT_EQ(path ? utf8_of(path) : "", c.path ? c.path : "");
    if (c.pandas == Pandas::keeps) {
      // A second test that does not depend on first_difference: dumps writes 1 and 1.0 differently
      // and follows the order of the keys, so a change of type or order that the walk missed would
      // show up here.
      EXPECT_EQ(dumps(written.get()), dumps(expected.get()));
    }
  }
}

// ---------------------------------------------------------------------------
// The rules of equality, on values made directly.

struct RuleCase {
  const char* expected;
  const char* written;
  // Where the outermost values themselves differ there is no step to name, and the path reads "the
  // top level". A key that is no identifier is written in brackets and quotes.
  const char* path;  // null: equal
};

// Kinds have to match as well as values, so 1, 1.0 and True all differ though Python calls them
// equal. Doubles near 0.1 are 2**-56 apart, so 0.1 + 2**-56 is the very next one and must be
// noticed. numpy.float64 passes, being a subclass of float, while numpy.int64 is no subclass of
// int. One NaN matches another, whatever its sign.
const RuleCase rule_cases[] = {
    {"1", "1.0", "the top level"},
    {"True", "1", "the top level"},
    {"1", "True", "the top level"},
    {"False", "0", "the top level"},
    {"None", "float('nan')", "the top level"},
    {"0.0", "-0.0", "the top level"},
    {"float('nan')", "-float('nan')", nullptr},
    {"0.1", "0.1 + 2**-56", "the top level"},
    {"10**30", "10**30", nullptr},
    {"10**30", "10**30 + 1", "the top level"},
    {"'x\\ud800'", "'x'", "the top level"},
    {"'x\\ud800'", "'x\\ud800'", nullptr},
    {"'\\u00e9'", "'e\\u0301'", "the top level"},
    {"{}", "[]", "the top level"},
    {"[1]", "(1,)", "the top level"},
    {"1.5", "numpy.float64(1.5)", nullptr},
    {"1", "numpy.int64(1)", "the top level"},
    {"{'a': 1, 'b': 2}", "{'b': 2, 'a': 1}", "a"},
    {"{'a': 1}", "{'a': 1, 'b': 2}", "b"},
    {"{'a': 1, 'b': 2}", "{'a': 1}", "b"},
    {"{'0': 1}", "{0: 1}", "['0']"},
    {"{'a.b': {'c': 1}}", "{'a.b': {'c': 2}}", "['a.b'].c"},
    {"{'Gr\\u00f6\\u00dfe': {'x y': 1}}", "{'Gr\\u00f6\\u00dfe': {'x y': True}}", "Gr\u00f6\u00dfe['x y']"},
    {"[1, 2]", "[1, 2, 3]", "[2]"},
    {"[1, 2, 3]", "[1, 2]", "[2]"},
    {"{'L': [{'x': [1, {'y': 2}]}]}", "{'L': [{'x': [1, {'y': 2.0}]}]}", "L[0].x[1].y"},
    {"{'L': [{'x': [1, {'y': 2}]}], 'M': None}", "{'L': [{'x': [1, {'y': 2}]}], 'M': None}", nullptr},
};

// Key order counts: {'a': 1, 'b': 2} against {'b': 2, 'a': 1} already differs at the first place,
// and the expected key, a, is named. When one side is longer, the first surplus entry is named: b
// for an added or absent key, [2] for arrays of two and three elements.
TEST_F(DescriptionCheck, ComparesByJsonKindAndDocumentOrder) {
  for (const RuleCase& c : rule_cases) {
    SCOPED_TRACE(std::string(c.expected) + " / " + c.written);
    Ref expected = evaluate(c.expected);
    Ref written = evaluate(c.written);
    ASSERT_TRUE(expected && written);
    Ref path;
    EXPECT_EQ(app::first_difference(expected.get(), written.get(), path), c.path ? 1 : 0) << app_test::take_error_text();
    EXPECT_EQ(path ? utf8_of(path) : "", c.path ? c.path : "");
  }
}

// A hostile description may nest far deeper than the C stack allows
// recursion; the walk keeps its own stack.
TEST_F(DescriptionCheck, WalksNestingDeeperThanAnyRecursion) {
  // nested() wraps the leaf 200000 times in a loop. The equal values are built separately, so they
  // share no list and the walk has to go all the way down; the changed one differs only in its
  // innermost leaf, 1.0 for 1, which a walk that stopped early would miss.
  Ref expected = evaluate("nested(200000, 1)");
  Ref same = evaluate("nested(200000, 1)");
  Ref changed = evaluate("nested(200000, 1.0)");
  Ref path;
  EXPECT_EQ(app::first_difference(expected.get(), same.get(), path), 0) << app_test::take_error_text();
  ASSERT_EQ(app::first_difference(expected.get(), changed.get(), path), 1) << app_test::take_error_text();
  std::string steps;
  // One [0] per level: 200000 of them make a path of 600000 characters, so composing the path has
  // to cope with the depth too.
  for (int i = 0; i < 200000; ++i) {
    steps += "[0]";
  }
  EXPECT_EQ(utf8_of(path), steps);
}

TEST_F(DescriptionCheck, ReportsTextsJsonCannotRead) {
  // The texts fail in different ways: an array closed by a brace, no content at all, and the byte
  // 0xff, which cannot occur in UTF-8 and so fails in decoding, before any parsing.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"Recipe": 1, "Layers": [})", "JSONDecodeError: "},
      {"", "JSONDecodeError: "},
      {"\xff{}", "UnicodeDecodeError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ref text = bytes(c.text);
    EXPECT_FALSE(app::expected_description(json_, text.get()));
    // rfind with position 0 finds the text at the start or not at all, so only the exception's
    // type is compared and the wording of its message may vary.
    EXPECT_EQ(app_test::take_error_text().rfind(c.error, 0), 0u);
    Ref path;
    // The -1 must be told apart from 0, which says that the text was read and holds no such
    // number.
    EXPECT_EQ(app::first_unrepresentable_number(json_, text.get(), path), -1);
    EXPECT_EQ(app_test::take_error_text().rfind(c.error, 0), 0u);
    EXPECT_FALSE(path);
  }
  // json's reader recurses; past its limit it fails cleanly.
  Ref deep = bytes(std::string(100000, '[') + std::string(100000, ']'));
  // This limit is json's own; the 200000 lists of the walk test could not have come from a text
  // and are built in Python instead.
  EXPECT_FALSE(app::expected_description(json_, deep.get()));
  EXPECT_EQ(app_test::take_error_text().rfind("RecursionError: ", 0), 0u);
}

// The messages the conversion shows, and the removals: a description whose
// only differences are in what the conversion removes passes.
TEST_F(DescriptionCheck, RefusalsNameTheEntryInTheMessage) {
  // One Ref serves all the steps. It is reset before a step that expects no message if an earlier
  // step left one, so that an old message cannot be taken for a new one.
  Ref refusal;
  Ref nan_layer =
      bytes(R"({"Recipe": NaN, "Layers": [{"LayerStartPosZInUM": NaN}, {"LayerStartPosZInUM": 1, "Gain": NaN}]})");
  // The NaN values of Recipe and LayerStartPosZInUM vanish with their keys on both sides, so the
  // first change left is Gain in the second layer, Layers[1].
  Ref written = call("pandas_reading", nan_layer.get());
  ASSERT_TRUE(written) << app_test::take_error_text();
  EXPECT_EQ(app::check_description(json_, nan_layer, written.get(), refusal), 1) << app_test::take_error_text();
  EXPECT_EQ(utf8_of(refusal), "the job description would change at Layers[1].Gain; nothing was written");

  Ref kept = bytes(R"({"Recipe": NaN, "Layers": [{"LayerStartPosZInUM": NaN, "Gain": 0.5}], "Name": "x\udc00"})");
  written = call("pandas_reading", kept.get());
  ASSERT_TRUE(written) << app_test::take_error_text();
  refusal.reset();
  EXPECT_EQ(app::check_description(json_, kept, written.get(), refusal), 0) << app_test::take_error_text();
  EXPECT_FALSE(refusal);

  Ref huge = bytes(R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "N": 1e400}]})");
  // For a text pandas raises on there is no reading to pass in, only the text. 1e400 lies above
  // the largest double, about 1.8e308, hence a message about a number that cannot be kept and not
  // about a change.
  EXPECT_EQ(app::explain_refused_text(json_, huge.get(), refusal), 1) << app_test::take_error_text();
  EXPECT_EQ(utf8_of(refusal), "the number at Layers[0].N cannot be kept exactly; nothing was written");

  Ref other = bytes(R"({"Recipe": 1, "Layers": [], "S": "x\ud800\ud800"})");
  refusal.reset();
  EXPECT_EQ(app::explain_refused_text(json_, other.get(), refusal), 0) << app_test::take_error_text();
  EXPECT_FALSE(refusal);
}

// A key given twice keeps json's last value at its first place, and pandas
// reads it the same way; the check refuses it all the same, where the
// conversion keeps the key: a reader that takes the first value would read
// another job. Each text as pandas reads it, with the removals.
TEST_F(DescriptionCheck, RefusesAKeyGivenTwiceWhereItIsKept) {
  // A repetition directly in a layer is placed by counting from 1, as in layer 3 of 5, while the
  // other nested places are paths counted from 0, such as Machine.Axes[1]. Two occurrences read
  // "twice", three read "3 times", and a key that is no identifier is quoted.
  const struct {
    const char* what;
    // An object's own keys come before its contents: the repeated Name at the top level is
    // reported although the repeated Gain stands earlier in the text. Between a change and a
    // repetition the one met first wins, so Gain in Layers[0] is named and A in Layers[1] is not.
    const char* text;
    const char* refusal;  // null: written
  } cases[] = {
      {"in the third of five layers",
       R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0}, {"LayerStartPosZInUM": 1},
           {"LayerStartPosZInUM": 2, "Exposure": 1.5, "Gain": 2, "Exposure": 2.5}, {"LayerStartPosZInUM": 3},
           {"LayerStartPosZInUM": 4}]})",
       "the job description gives Exposure twice (in Layers, layer 3 of 5); nothing was written"},
      {"at the top level", R"({"Name": "a", "Recipe": 1, "Layers": [], "Name": "b"})",
       "the job description gives Name twice; nothing was written"},
      {"in an object of an array", R"({"Recipe": 1, "Layers": [], "Machine": {"Axes": [{"x": 1}, {"x": 1, "x": 1}]}})",
       "the job description gives x twice (in Machine.Axes[1]); nothing was written"},
      {"in an object inside a layer",
       R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Light": {"On": 1, "On": 1}}]})",
       "the job description gives On twice (in Layers[0].Light); nothing was written"},
      {"three times, under a key that is no identifier",
       R"({"Recipe": 1, "Layers": [], "Machine": {"max z": 1, "max z": 2, "y": 0, "max z": 3}})",
       "the job description gives 'max z' 3 times (in Machine); nothing was written"},
      {"the first of two in document order",
       R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": 1}, {"LayerStartPosZInUM": 1, "Gain": 1,
           "Gain": 1}], "Name": "x", "Name": "y"})",
       "the job description gives Name twice; nothing was written"},
      {"a value changed before the object that repeats a key",
       R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": NaN}, {"LayerStartPosZInUM": 1, "A": 1,
           "A": 2}]})",
       "the job description would change at Layers[0].Gain; nothing was written"},
      {"the same key in two objects", R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": 1},
           {"LayerStartPosZInUM": 1, "Gain": 2}], "Gain": 3})",
       nullptr},
      {"Recipe twice, which the conversion removes",
       R"({"Name": "x", "Recipe": 1, "Layers": [], "Recipe": {"a": 1, "a": 2}})", nullptr},
      {"a layer's position twice, which the conversion removes",
       R"({"Recipe": 1, "Layers": [{"LayerStartPosZInUM": 0, "Gain": 1, "LayerStartPosZInUM": 5}]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ref text = bytes(c.text);
    // `written` has been through `removed`, so a repeated Recipe is gone from it. What Recipe
    // contains is dropped with it, which is why the repeated a inside it is not reported either.
    Ref written = call("pandas_reading", text.get());
    ASSERT_TRUE(written) << app_test::take_error_text();
    Ref refusal;
    EXPECT_EQ(app::check_description(json_, text, written.get(), refusal), c.refusal ? 1 : 0) << app_test::take_error_text();
    EXPECT_EQ(refusal ? utf8_of(refusal) : "", c.refusal ? c.refusal : "");
  }
}

}  // namespace
