// The description check's quick way against json's reading: wherever the
// quick way says a text reads as what pandas handed over, the check through
// json must say the same; and on the texts it is meant for, it must answer.
#include "app/description_check_native.h"
#include "app/description_check.h"
#include "python_helpers.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using refs::Ref;

// Descriptions made at random from pieces chosen for where readers part:
// numbers at the edges of int64, uint64 and the doubles, decimal literals
// longer than a double holds, escapes and surrogates, repeated keys, the
// conversion's removals in and out of place, nesting around the quick
// way's depth, other encodings and stray bytes around the text. Each case
// comes with what a reader hands over: json's own reading with the
// removals, or that reading changed in one place. `plain` says the text is
// UTF-8 JSON without NaN, infinities, lone surrogates, integers beyond 64
// bits, numbers beyond the doubles, repeated keys or deep nesting.
constexpr const char* python_helpers = R"(
import json, math, random, struct

PLAIN_INTEGERS = ["0", "-0", "1", "-1", "7", "9223372036854775807", "-9223372036854775808",
                  "9223372036854775808", "18446744073709551615", "9007199254740993"]
WIDE_INTEGERS = ["18446744073709551616", "-9223372036854775809", "1" + "0" * 30]
PLAIN_FLOATS = ["0.0", "-0.0", "0.1", "2.675", "1e22", "1E-7", "1.5e+300", "0e400", "1e-400", "-1e-400",
                "5e-324", "2.2250738585072012e-308", "1.7976931348623157e308", "1.7976931348623158e308",
                "9007199254740993.0", "0.30000000000000004", "123456789012345678901234567890e-10"]
WIDE_FLOATS = ["1e400", "-1e400", "1.7976931348623159e308", "NaN", "Infinity", "-Infinity"]
PLAIN_STRINGS = ['""', '"plain"', '"a\\nb\\t\\"q\\"\\\\/\\/"', '"\\u00e9t\\u00e9"', '"\u00e9t\u00e9"',
                 '"\U0001F600"', '"\\ud83d\\ude00"', '"a\\u0000b"', '"\x7f"', '"LayerStartPosZInUM"']
ODD_STRINGS = ['"x\\ud800"', '"x\\udc00"', '"\\ud800\\ud800"']
KEYS = ["Recipe", "Layers", "LayerStartPosZInUM", "Name", "Gain", "a", "b", "\u00e9", "k\\u00e9", "x y"]

class Maker:
    def __init__(self, seed):
        self.random = random.Random(seed)
        self.plain = True

    def pick(self, plain, odd, odd_chance=0.05):
        if self.random.random() < odd_chance:
            self.plain = False
            return self.random.choice(odd)
        return self.random.choice(plain)

    def number(self):
        choice = self.random.random()
        if choice < 0.3:
            return self.pick(PLAIN_INTEGERS, WIDE_INTEGERS)
        if choice < 0.55:
            return self.pick(PLAIN_FLOATS, WIDE_FLOATS)
        if choice < 0.8:
            bits = self.random.getrandbits(64)
            value = struct.unpack("<d", struct.pack("<Q", bits))[0]
            if math.isfinite(value):
                return repr(value)
            return "0.5"
        digits = "".join(self.random.choice("0123456789") for _ in range(self.random.randint(18, 40)))
        return self.random.choice(["0.", "1.", "-9."]) + digits + self.random.choice(["", "e-5", "E+12"])

    def key(self, used):
        key = self.random.choice(KEYS)
        if key in used and self.random.random() < 0.8:
            key = key + str(len(used))
        if key in used:
            self.plain = False
        used.add(key)
        return json.dumps(key) if "\\" not in key else '"' + key + '"'

    def value(self, depth):
        choice = self.random.random()
        if depth > 3 or choice < 0.45:
            return self.number()
        if choice < 0.6:
            return self.pick(PLAIN_STRINGS, ODD_STRINGS)
        if choice < 0.7:
            return self.random.choice(["true", "false", "null"])
        if choice < 0.85:
            return "[" + ", ".join(self.value(depth + 1) for _ in range(self.random.randint(0, 4))) + "]"
        return self.object(depth + 1)

    def object(self, depth, required=()):
        used = {key for key, _ in required}
        pairs = [f'"{key}": {value}' for key, value in required]
        for _ in range(self.random.randint(0, 5)):
            pairs.insert(self.random.randint(0, len(pairs)), f"{self.key(used)}: {self.value(depth)}")
        return "{" + ", ".join(pairs) + "}"

    def layer(self):
        return self.object(2, [("LayerStartPosZInUM", self.number())] if self.random.random() < 0.8 else [])

    def description(self):
        layers = "[" + ", ".join(self.layer() for _ in range(self.random.randint(0, 4))) + "]"
        required = [("Layers", layers)]
        if self.random.random() < 0.8:
            required.append(("Recipe", self.value(1)))
        self.random.shuffle(required)
        return self.object(0, required)

    def nested(self):
        depth = self.random.randint(60, 68)
        if depth >= 63:
            self.plain = False
        return '{"Recipe": 1, "Deep": ' + "[" * depth + "1" + "]" * depth + "}"

    def text(self):
        choice = self.random.random()
        body = self.nested() if choice < 0.05 else (self.value(3) if choice < 0.1 else self.description())
        spaces = self.random.choice(["", " ", "\n\t\r "])
        text = (spaces + body + spaces).encode()
        choice = self.random.random()
        if choice < 0.03:
            self.plain = False
            return b"\xef\xbb\xbf" + text
        if choice < 0.06:
            self.plain = False
            return (spaces + body).encode(self.random.choice(["utf-16", "utf-16-le", "utf-32"]), "surrogatepass")
        if choice < 0.08:
            self.plain = False
            return text + self.random.choice([b" 1", b"]", b"\x00", b"\xff"])
        return text

def changed(value, random):
    # One change somewhere inside `value`; None when there was nothing to change.
    if isinstance(value, dict) and value and random.random() < 0.7:
        key = random.choice(list(value))
        inner = changed(value[key], random)
        if inner is not None:
            copy = dict(value)
            copy[key] = inner
            return copy
    if isinstance(value, list) and value and random.random() < 0.7:
        index = random.randrange(len(value))
        inner = changed(value[index], random)
        if inner is not None:
            return value[:index] + [inner] + value[index + 1:]
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return random.choice([float(value), value + 1, value + 2**64, True if value == 1 else -value - 1])
    if isinstance(value, float):
        return random.choice([-value if value != 0.0 or math.copysign(1, value) > 0 else 0.0,
                              math.nextafter(value, math.inf), int(value) if math.isfinite(value) else 0])
    if isinstance(value, str):
        return random.choice([value + "x", value[:-1], value.encode("utf-8", "surrogatepass")])
    if value is None:
        return random.choice([float("nan"), 0, ""])
    if isinstance(value, dict):
        items = list(value.items())
        if len(items) > 1:
            return dict(reversed(items))
        return {**value, "added": 1}
    if isinstance(value, list):
        return value + [None] if random.random() < 0.5 else value[:-1] if value else [0]
    return None

def cases(seed, count):
    picker = random.Random(seed + 1)
    made = []
    for index in range(count):
        maker = Maker(seed * 100003 + index)
        text = maker.text()
        try:
            reading = removed(json.loads(text))
        except (ValueError, RecursionError):
            made.append((text, {"unread": 1}, maker.plain))
            continue
        written = changed(reading, picker) if picker.random() < 0.5 else reading
        made.append((text, reading if written is None else written, maker.plain))
    return made

def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value

def other_loads(text, **keywords):
    return {"Other": 1}
)";

// The script in `helpers` calls `removed` without defining it, so it has to share a namespace with
// that function. The fixture hands itself to the base as a template argument, which lets the base
// find `helpers` at compile time.
class DescriptionCheckQuickWay : public app_test::WithPythonHelpers<DescriptionCheckQuickWay> {
 public:
  static constexpr const char* helpers = python_helpers;

 protected:
  // The size is passed explicitly, so NUL bytes inside a text survive; in the UTF-16 case below
  // every second byte is one.
  static Ref bytes(const std::string& text) {
    return Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }

  // For failure messages only. repr writes lone surrogates and non-ASCII bytes as escapes, so the
  // UTF-8 conversion does not fail on the odd strings the generator makes.
  static std::string shown(PyObject* text) {
    Ref repr = Ref::steal(PyObject_Repr(text));
    const char* utf8 = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
    // Bounded at 400 bytes, as a generated description can be long; the cut may split a multi-byte
    // character, which only affects how the message looks.
    return utf8 != nullptr ? std::string(utf8, std::min<std::size_t>(std::strlen(utf8), 400)) : "?";
  }
};

// The verdict changes hands wherever the quick way does not answer; where
// it does, json's reading agrees.
TEST_F(DescriptionCheckQuickWay, AgreesWithJsonWhereverItAnswers) {
  // Each text comes from its own generator, seeded with 27 * 100003 + index, so Maker(2700081 +
  // index).text() makes the text of a failing case again. The changes are drawn from one generator
  // seeded with 28 and shared by all cases, so a change can be repeated only by running the cases
  // before it too.
  Ref made = evaluate("cases(27, 6000)");
  ASSERT_TRUE(made);
  int answered = 0;
  int plain_and_kept = 0;
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(made.get()); ++index) {
    PyObject* one = PyList_GET_ITEM(made.get(), index);
    PyObject* text = PyTuple_GET_ITEM(one, 0);
    PyObject* written = PyTuple_GET_ITEM(one, 1);
    // maker.plain is only ever set to True or False, so comparing with the Py_True singleton is
    // enough.
    bool plain = PyTuple_GET_ITEM(one, 2) == Py_True;
    SCOPED_TRACE(shown(text) + " as " + shown(written));
    // 1 claims that the text reads as `written`, 0 leaves the question to json, and a negative
    // result is an error, which ends the test at the next line.
    int quick = app::text_reads_as(json_, text, written);
    ASSERT_GE(quick, 0) << app_test::take_error_text();
    Ref refusal;
    // Asked for every case, also where the quick way gave no answer, because the second
    // expectation below needs json's verdict on those. A changed reading is not presumed to be
    // refused: dropping the last character of an empty string, for instance, changes nothing.
    int by_json = app::check_description_by_json(json_, Ref::borrow(text), written, refusal);
    std::string error = app_test::take_error_text();
    // This direction has no exceptions: a 1 that json does not confirm would pass a description
    // that had changed.
    if (quick == 1) {
      ++answered;
      EXPECT_EQ(by_json, 0) << error << (refusal ? shown(refusal.get()) : "");
    }
    // The other direction holds for plain texts only. Where json refuses the pair, a 1 is already
    // ruled out above; where the text is not plain, the quick way is free to leave it to json.
    if (plain && by_json == 0) {
      ++plain_and_kept;
      EXPECT_EQ(quick, 1) << "a plain text that json keeps went the slow way";
    }
  }
  // Both sides of the table are there: the generator makes kept plain texts
  // and ones the quick way leaves to json.
  EXPECT_GT(plain_and_kept, 0);
  // cases() appends one entry per index, so the list holds 6000; staying strictly below that means
  // at least one case was left to json.
  EXPECT_LT(answered, PyList_GET_SIZE(made.get()));
}

// Each kind of text the quick way leaves to json, and json's verdict on it
// through check_description itself.
TEST_F(DescriptionCheckQuickWay, LeavesToJsonWhatItDoesNotRead) {
  // Each text holds something the quick way leaves alone, so text_reads_as must give 0 for all
  // ten, even where `written` is exactly json's reading. For example, 2**64 is the first integer
  // past the unsigned 64-bit range, which ends at 18446744073709551615, yet json reads it exactly
  // and the verdict is 0.
  const struct {
    const char* what;
    // A std::string and not a pointer, because the UTF-16 text contains NUL bytes and needs its
    // length given: 8 characters of 2 bytes make 16. In that literal \0001 is the octal escape
    // \000 followed by the digit 1.
    std::string text;
    // Recipe is left out here, as the conversion removes it. In the nested case both sides come to
    // 71 lists: 70 brackets plus the outer one in the text, and nested(70), which wraps an empty
    // list 70 times.
    const char* written;  // evaluated in the helpers' namespace
    // 0 passes and 1 refuses. A repeated A gives 1 although {'A': 2} is what json reads, since the
    // repetition itself is refused; a repeated Recipe gives 0 because that key is removed anyway.
    int verdict;          // check_description's
  } cases[] = {
      {"NaN, which pandas makes null", R"({"Recipe": 1, "Gain": NaN})", "{'Gain': None}", 1},
      {"an infinity kept", R"({"Recipe": 1, "Gain": Infinity})", "{'Gain': math.inf}", 0},
      {"a lone low surrogate kept", R"({"Recipe": 1, "Name": "x\udc00"})", "{'Name': 'x\\udc00'}", 0},
      {"a lone high surrogate dropped", R"({"Recipe": 1, "Name": "x\ud800"})", "{'Name': 'x'}", 1},
      {"2**64", R"({"N": 18446744073709551616})", "{'N': 2**64}", 0},
      {"a key given twice", R"({"A": 1, "A": 2})", "{'A': 2}", 1},
      {"Recipe given twice", R"({"Recipe": 1, "A": 2, "Recipe": 3})", "{'A': 2}", 0},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf{\"Recipe\": 1, \"A\": 2}", "{'A': 2}", 0},
      {"UTF-16", std::string("{\0\"\0A\0\"\0:\0 \0001\0}\0", 16), "{'A': 1}", 0},
      {"nesting past the quick way's depth", "[" + std::string(70, '[') + std::string(70, ']') + "]", "nested(70)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ref text = bytes(c.text);
    Ref written = evaluate(c.written);
    ASSERT_TRUE(written);
    EXPECT_EQ(app::text_reads_as(json_, text.get(), written.get()), 0) << app_test::take_error_text();
    Ref refusal;
    EXPECT_EQ(app::check_description(json_, text, written.get(), refusal), c.verdict) << app_test::take_error_text();
  }
}

// json.loads replaced by a reader of its own: the check follows that
// reader, and the quick way stands aside.
TEST_F(DescriptionCheckQuickWay, FollowsAReplacedLoads) {
  Ref text = bytes(R"({"Recipe": 1, "A": 2})");
  // Held so that the real function can be put back: json_ is shared, and a replaced loads would be
  // seen by later users of the module in this process.
  Ref original = Ref::steal(PyObject_GetAttrString(json_, "loads"));
  Ref other = evaluate("other_loads");
  Ref as_json_reads = evaluate("{'A': 2}");
  Ref as_other_reads = evaluate("{'Other': 1}");
  ASSERT_TRUE(original && other && as_json_reads && as_other_reads);
  // The same pair has to be answered before the swap; otherwise the 0 expected after it would
  // prove nothing about the replaced loads.
  EXPECT_EQ(app::text_reads_as(json_, text.get(), as_json_reads.get()), 1) << app_test::take_error_text();
  // Between this line and the one that puts loads back, no ASSERT may stand: a failing one returns
  // at once and would leave the replacement in place for later tests. The results are therefore
  // collected first and compared afterwards.
  ASSERT_EQ(PyObject_SetAttrString(json_, "loads", other.get()), 0);
  Ref refusal;
  int quick = app::text_reads_as(json_, text.get(), as_json_reads.get());
  int as_other = app::check_description(json_, text, as_other_reads.get(), refusal);
  int as_json = app::check_description(json_, text, as_json_reads.get(), refusal);
  std::string error = app_test::take_error_text();
  ASSERT_EQ(PyObject_SetAttrString(json_, "loads", original.get()), 0);
  // other_loads ignores its input and returns {'Other': 1}. So {'Other': 1} passes with 0, while
  // {'A': 2}, the real reading of the text, is refused with 1, which shows that the check calls
  // whatever json.loads is at the time.
  EXPECT_EQ(quick, 0) << error;
  EXPECT_EQ(as_other, 0) << error;
  EXPECT_EQ(as_json, 1) << error;
}

}  // namespace
