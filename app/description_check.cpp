// The check of pandas' reading of a job description against the runtime's own
// json reading of the same text (see description_check.h).
#include "app/description_check.h"
#include "app/bench_marks.h"
#include "app/description_check_native.h"
#include "app/statements.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "constants/slots.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;
using refs::Ref;

// ---------------------------------------------------------------------------
// The walk: two descriptions side by side, in document order, one open
// container pair per level of its own stack.

// What a judge says of a pair of values, and what the walk then does.
enum class Verdict {
  same,     // go on with the next pair
  open,     // two containers of one kind: walk into them
  differs,  // stop: the pair's path is the answer
  end,      // nothing left to look at
  failed,   // stop: an exception is set
};

struct Level {
  Level(Ref expected_container, Ref written_container)
      : expected(std::move(expected_container)), written(std::move(written_container)) {}

  Ref expected;
  Ref written;
  // PyDict_Next positions, or the list index of the next pair.
  Py_ssize_t expected_position = 0;
  Py_ssize_t written_position = 0;
  // The key (of `expected`, or of `written` where only that has one) or the
  // index of the pair looked at last.
  Ref step;
};

using Levels = std::vector<Level>;

enum class Next { pair, done, unmatched, failed };

Next next_list_pair(Level& level, Ref& expected, Ref& written) {
  Py_ssize_t index = level.expected_position++;
  Py_ssize_t expected_size = PyList_GET_SIZE(level.expected.get());
  Py_ssize_t written_size = PyList_GET_SIZE(level.written.get());
  if (index >= expected_size && index >= written_size) {
    return Next::done;
  }
  level.step = Ref::steal(PyLong_FromSsize_t(index));
  if (!level.step) {
    return Next::failed;
  }
  if (index >= expected_size || index >= written_size) {
    return Next::unmatched;
  }
  expected = Ref::borrow(PyList_GET_ITEM(level.expected.get(), index));
  written = Ref::borrow(PyList_GET_ITEM(level.written.get(), index));
  return Next::pair;
}

// Keys pair up by position: the same keys in another order are a change of
// the written text.
Next next_dict_pair(Level& level, Ref& expected, Ref& written) {
  PyObject *expected_key, *expected_value, *written_key, *written_value;
  bool has_expected = PyDict_Next(level.expected.get(), &level.expected_position, &expected_key, &expected_value);
  bool has_written = PyDict_Next(level.written.get(), &level.written_position, &written_key, &written_value);
  if (!has_expected && !has_written) {
    return Next::done;
  }
  level.step = Ref::borrow(has_expected ? expected_key : written_key);
  if (!has_expected || !has_written || !PyUnicode_Check(written_key)) {
    return Next::unmatched;
  }
  int order = PyUnicode_Compare(expected_key, written_key);
  if (order == -1 && PyErr_Occurred()) {
    return Next::failed;
  }
  expected = Ref::borrow(expected_value);
  written = Ref::borrow(written_value);
  return order == 0 ? Next::pair : Next::unmatched;
}

Next next_pair(Level& level, Ref& expected, Ref& written) {
  if (PyDict_Check(level.expected.get())) {
    return next_dict_pair(level, expected, written);
  }
  return next_list_pair(level, expected, written);
}

// The next pair for the judge, leaving the levels that are done.
template <typename Judge>
Verdict advance(Levels& levels, Ref& expected, Ref& written, Judge& judge) {
  while (!levels.empty()) {
    switch (next_pair(levels.back(), expected, written)) {
      case Next::pair: return judge(expected.get(), written.get());
      case Next::unmatched: return Verdict::differs;
      case Next::failed: return Verdict::failed;
      case Next::done: levels.pop_back(); break;
    }
  }
  return Verdict::end;
}


// The text of one step; an identifier key opens the path without its dot.
Ref step_text(PyObject* step, bool first) {
  if (PyLong_Check(step)) {
    return formatted(Main::path_index, {step});
  }
  if (!PyUnicode_Check(step) || !PyUnicode_IsIdentifier(step)) {
    return formatted(Main::path_quoted_key, {step});
  }
  return first ? Ref::borrow(step) : formatted(Main::path_key, {step});
}

// Joined once at the end: a path grows with the depth, and adding to it step
// by step would copy it once per level.
Ref path_of(const Levels& levels) {
  if (levels.empty()) {
    return Ref::borrow(constants::get(Main::path_top_level));
  }
  Ref steps = Ref::steal(PyList_New(0));
  for (std::size_t index = 0; steps && index < levels.size(); ++index) {
    Ref text = step_text(levels[index].step.get(), index == 0);
    if (!text || PyList_Append(steps.get(), text.get()) < 0) {
      steps.reset();
    }
  }
  return steps ? Ref::steal(PyUnicode_Join(constants::get(Global::empty_str), steps.get())) : Ref();
}

// 0: the judge found nothing; 1: `found` is what `describe` made of the
// levels down to the first pair the judge refused (path_of: its path); -1:
// failure. A judge answers `open` only for two dicts or two lists.
template <typename Judge, typename Describe>
int walk(PyObject* expected, PyObject* written, Judge judge, Describe describe, Ref& found) {
  Levels levels;
  Ref expected_value = Ref::borrow(expected);
  Ref written_value = Ref::borrow(written);
  Verdict verdict = judge(expected, written);
  while (verdict == Verdict::same || verdict == Verdict::open) {
    if (verdict == Verdict::open) {
      levels.emplace_back(expected_value, written_value);
    }
    verdict = advance(levels, expected_value, written_value, judge);
  }
  if (verdict == Verdict::end) {
    return 0;
  }
  if (verdict == Verdict::differs) {
    found = describe(levels);
    if (found) {
      return 1;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Equal values.

enum class Kind { text, none, boolean, integer, real, object, array, other };

Kind kind_of(PyObject* value) {
  if (PyUnicode_Check(value)) {
    return Kind::text;
  }
  if (value == Py_None) {
    return Kind::none;
  }
  if (PyBool_Check(value)) {
    return Kind::boolean;
  }
  if (PyLong_Check(value)) {
    return Kind::integer;
  }
  if (PyFloat_Check(value)) {
    return Kind::real;
  }
  if (PyDict_Check(value)) {
    return Kind::object;
  }
  return PyList_Check(value) ? Kind::array : Kind::other;
}

Verdict verdict_of(int equal) {
  if (equal < 0) {
    return Verdict::failed;
  }
  return equal ? Verdict::same : Verdict::differs;
}

// The verdict of a test for what cannot be kept: 1 yes, 0 no, -1 failure.
Verdict refused_if(int test) {
  if (test < 0) {
    return Verdict::failed;
  }
  return test ? Verdict::differs : Verdict::same;
}

// float's repr is the shortest text that reads back as the same double, so
// two reprs are equal exactly when the doubles are, sign of zero included;
// every NaN has the one repr.
bool same_float(PyObject* expected, PyObject* written) {
  double a = PyFloat_AS_DOUBLE(expected);
  double b = PyFloat_AS_DOUBLE(written);
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b);
  }
  return a == b && std::signbit(a) == std::signbit(b);
}

int same_text(PyObject* expected, PyObject* written) {
  int order = PyUnicode_Compare(expected, written);
  if (order == -1 && PyErr_Occurred()) {
    return -1;
  }
  return order == 0;
}

Verdict compare(PyObject* expected, PyObject* written) {
  Kind kind = kind_of(expected);
  if (kind != kind_of(written)) {
    return Verdict::differs;
  }
  switch (kind) {
    case Kind::text: return verdict_of(same_text(expected, written));
    case Kind::none: return Verdict::same;
    case Kind::boolean: return verdict_of(expected == written);
    case Kind::integer: return verdict_of(PyObject_RichCompareBool(expected, written, Py_EQ));
    case Kind::real: return verdict_of(same_float(expected, written));
    case Kind::object:
    case Kind::array: return Verdict::open;
    case Kind::other: break;
  }
  return Verdict::differs;
}

// ---------------------------------------------------------------------------
// Keys given more than once.

// json.loads keeps a key's last value at its first place; a reader that takes
// the first value would read another job, so such a key is noted as json
// builds each object: json hands the object's pairs, in document order, to
// the object_pairs_hook below, which makes the dict as json itself would.
struct RepeatedKey {
  Ref key;
  Py_ssize_t times = 2;
};

struct RepeatedKeys {
  struct Object {
    // Kept alive, so that its address names this object alone.
    Ref held;
    std::vector<RepeatedKey> keys;  // in document order
  };
  std::unordered_map<PyObject*, Object> objects;
};

constexpr char repeated_keys_name[] = "dove.repeated_keys";

void free_repeated_keys(PyObject* capsule) {
  delete static_cast<RepeatedKeys*>(PyCapsule_GetPointer(capsule, repeated_keys_name));
}

// The notes live as long as the hook that makes them: json keeps the hook in
// its decoder, and a failure's traceback may keep the decoder.
Ref new_repeated_keys() {
  auto notes = std::make_unique<RepeatedKeys>();
  Ref capsule = Ref::steal(PyCapsule_New(notes.get(), repeated_keys_name, free_repeated_keys));
  if (capsule) {
    notes.release();
  }
  return capsule;
}

RepeatedKeys& repeated_keys_of(PyObject* capsule) {
  return *static_cast<RepeatedKeys*>(PyCapsule_GetPointer(capsule, repeated_keys_name));
}

int note_repeat(RepeatedKeys& notes, const Ref& object, PyObject* key) {
  RepeatedKeys::Object& noted = notes.objects[object.get()];
  noted.held = object;
  for (RepeatedKey& repeated : noted.keys) {
    int same = same_text(repeated.key.get(), key);
    if (same != 0) {
      repeated.times += same;
      return same < 0 ? -1 : 0;
    }
  }
  noted.keys.push_back({Ref::borrow(key), 2});
  return 0;
}

int add_pair(RepeatedKeys& notes, const Ref& object, PyObject* pair) {
  if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0))) {
    PyErr_SetString(PyExc_TypeError, "json handed the object hook something other than (str, value) pairs");
    return -1;
  }
  PyObject* key = PyTuple_GET_ITEM(pair, 0);
  int given = PyDict_Contains(object.get(), key);
  if (given < 0 || (given == 1 && note_repeat(notes, object, key) < 0)) {
    return -1;
  }
  return PyDict_SetItem(object.get(), key, PyTuple_GET_ITEM(pair, 1));
}

// object_pairs_hook(pairs): the dict json.loads would have made of them.
PyObject* build_object(PyObject* capsule, PyObject* pairs) {
  Ref object = PyList_Check(pairs) ? Ref::steal(PyDict_New()) : Ref();
  if (!PyList_Check(pairs)) {
    PyErr_SetString(PyExc_TypeError, "json handed the object hook something other than a list");
  }
  RepeatedKeys& notes = repeated_keys_of(capsule);
  for (Py_ssize_t index = 0; object && index < PyList_GET_SIZE(pairs); ++index) {
    if (add_pair(notes, object, PyList_GET_ITEM(pairs, index)) < 0) {
      object.reset();
    }
  }
  return object.release();
}

PyMethodDef build_object_definition = {"build_object", build_object, METH_O, nullptr};

// 1 with `repeated` set to the first key that `object` (a dict of the
// expected description) was given more than once and still holds after the
// conversion's removals (a Recipe given twice is removed all the same);
// 0 when there is none; -1: failure.
int first_kept_repeat(const RepeatedKeys& notes, PyObject* object, const RepeatedKey*& repeated) {
  auto noted = notes.objects.find(object);
  if (noted == notes.objects.end()) {
    return 0;
  }
  for (const RepeatedKey& key : noted->second.keys) {
    int kept = PyDict_Contains(object, key.key.get());
    if (kept != 0) {
      repeated = &key;
      return kept;
    }
  }
  return 0;
}

// Where an object is, for the message about its keys: nothing at the top
// level; " (in Layers, layer 3 of 5)" for a layer, as the message about a
// layer's missing position counts them; " (in Machine.Axes[1])" elsewhere.
Ref object_location(const Levels& levels) {
  if (levels.empty()) {
    return Ref::borrow(constants::get(Global::empty_str));
  }
  PyObject* first_step = levels[0].step.get();
  bool layer = levels.size() == 2 && PyList_Check(levels[1].expected.get()) && PyUnicode_Check(first_step) &&
               PyUnicode_Compare(first_step, constants::get(Main::name_Layers)) == 0;
  Ref where;
  if (layer) {
    Ref number = Ref::steal(PyNumber_Add(levels[1].step.get(), constants::get(Global::int_1)));
    Ref count = Ref::steal(PyLong_FromSsize_t(PyList_GET_SIZE(levels[1].expected.get())));
    where = number && count ? formatted(Main::location_layer, {number.get(), count.get()}) : Ref();
  } else {
    where = path_of(levels);
  }
  return formatted(Main::location_in, {where.get()});
}

// "the job description gives Exposure twice (in Layers, layer 3 of 5); ...";
// a key that is not an identifier as its repr, 'max z'.
Ref repeat_refusal(const RepeatedKey& repeated, const Levels& levels) {
  PyObject* key = repeated.key.get();
  Ref shown = PyUnicode_IsIdentifier(key) ? Ref::borrow(key) : Ref::steal(PyObject_Repr(key));
  Ref where = shown ? object_location(levels) : Ref();
  if (repeated.times == 2) {
    return formatted(Main::text_key_given_twice, {shown.get(), where.get()});
  }
  Ref times = where ? Ref::steal(PyLong_FromSsize_t(repeated.times)) : Ref();
  return formatted(Main::text_key_given_times, {shown.get(), times.get(), where.get()});
}

// ---------------------------------------------------------------------------
// Numbers pandas cannot hold.

struct NumberBounds {
  Ref decimal_type;
  Ref smallest_normal;  // Decimal: the exact value of DBL_MIN
  Ref largest_integer;  // 2**64 - 1
};

int make_number_bounds(NumberBounds& bounds) {
  Ref decimal = Ref::steal(PyImport_Import(constants::get(Main::name_decimal)));
  bounds.decimal_type =
      decimal ? Ref::steal(PyObject_GetAttr(decimal.get(), constants::get(Main::name_Decimal))) : Ref();
  Ref smallest = bounds.decimal_type ? Ref::steal(PyFloat_FromDouble(DBL_MIN)) : Ref();
  bounds.smallest_normal =
      smallest ? Ref::steal(PyObject_CallOneArg(bounds.decimal_type.get(), smallest.get())) : Ref();
  bounds.largest_integer = bounds.smallest_normal ? Ref::steal(PyLong_FromUnsignedLongLong(UINT64_MAX)) : Ref();
  return bounds.largest_integer ? 0 : -1;
}

// pandas reads integers into int64, or uint64 above its range.
int is_outside_integer_range(PyObject* value, const NumberBounds& bounds) {
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (small == -1 && PyErr_Occurred()) {
    return -1;
  }
  if (overflow <= 0) {
    return overflow < 0;
  }
  return PyObject_RichCompareBool(value, bounds.largest_integer.get(), Py_GT);
}

// The parser pandas uses reports a range error for a result that is tiny
// before rounding, so the literal's exact value decides, not the double it
// rounds to.
int is_nonzero_below_normal(PyObject* value, const NumberBounds& bounds) {
  int nonzero = PyObject_IsTrue(value);
  if (nonzero == 0) {
    return 0;
  }
  // copy_abs, unlike abs(), is exact: it does not round to the context.
  Ref magnitude =
      nonzero > 0 ? Ref::steal(PyObject_CallMethodNoArgs(value, constants::get(Main::name_copy_abs))) : Ref();
  return magnitude ? PyObject_RichCompareBool(magnitude.get(), bounds.smallest_normal.get(), Py_LT) : -1;
}

Verdict judge_decimal(PyObject* value, const NumberBounds& bounds) {
  Ref real = Ref::steal(PyNumber_Float(value));
  if (!real) {
    return Verdict::failed;
  }
  if (std::isinf(PyFloat_AS_DOUBLE(real.get()))) {
    return Verdict::differs;
  }
  return refused_if(is_nonzero_below_normal(value, bounds));
}

Verdict judge_number(PyObject* value, const NumberBounds& bounds) {
  if (PyDict_Check(value) || PyList_Check(value)) {
    return Verdict::open;
  }
  if (PyLong_Check(value) && !PyBool_Check(value)) {
    return refused_if(is_outside_integer_range(value, bounds));
  }
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(bounds.decimal_type.get()))) {
    return judge_decimal(value, bounds);
  }
  return Verdict::same;
}

// json.loads(text), or with one keyword argument: `keyword` (a tuple of its
// name) set to `value`.
Ref loads(PyObject* json_module, PyObject* text, Main keyword = Main::keywords_parse_float, PyObject* value = nullptr) {
  Ref function = Ref::steal(PyObject_GetAttr(json_module, constants::get(Main::name_loads)));
  if (!function) {
    return Ref();
  }
  PyObject* arguments[] = {text, value};
  PyObject* keywords = value != nullptr ? constants::get(keyword) : nullptr;
  return Ref::steal(PyObject_Vectorcall(function.get(), arguments, 1, keywords));
}

// ---------------------------------------------------------------------------
// What the conversion removes.

int remove_entry(PyObject* mapping, Main key) {
  int present = PyDict_Contains(mapping, constants::get(key));
  return present > 0 ? PyDict_DelItem(mapping, constants::get(key)) : present;
}

int remove_layer_positions(PyObject* layers) {
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(layers); ++index) {
    PyObject* layer = PyList_GET_ITEM(layers, index);
    if (PyDict_Check(layer) && remove_entry(layer, Main::name_LayerStartPosZInUM) < 0) {
      return -1;
    }
  }
  return 0;
}

int remove_converted_entries(PyObject* description) {
  if (!PyDict_Check(description)) {
    return 0;
  }
  PyObject* layers = PyDict_GetItemWithError(description, constants::get(Main::name_Layers));  // borrowed
  bool failed =
      layers == nullptr ? PyErr_Occurred() != nullptr : PyList_Check(layers) && remove_layer_positions(layers) < 0;
  return failed ? -1 : remove_entry(description, Main::name_Recipe);
}

// The member's bytes as the str json.loads would decode them to; a str as
// it is. The bytes go as soon as the str is made.
Ref decoded_text(PyObject* json_module, Ref text) {
  if (!PyBytes_Check(text.get())) {
    return text;
  }
  Ref detect = Ref::steal(PyObject_GetAttr(json_module, constants::get(Main::name_detect_encoding)));
  Ref encoding = detect ? Ref::steal(PyObject_CallOneArg(detect.get(), text.get())) : Ref();
  Ref decode = encoding ? Ref::steal(PyObject_GetAttr(text.get(), constants::get(Main::name_decode))) : Ref();
  text.reset();
  PyObject* arguments[] = {encoding.get(), constants::get(Main::errors_surrogatepass)};
  return decode ? Ref::steal(PyObject_Vectorcall(decode.get(), arguments, 2, nullptr)) : Ref();
}

// A search's answer turned into a refusal: 1 with `refusal` set, else the
// search's own 0 or -1.
int refuse_at(int found, const Ref& path, Main form, Ref& refusal) {
  if (found != 1) {
    return found;
  }
  refusal = formatted(form, {path.get()});
  return refusal ? 1 : -1;
}

// json.loads(text), through `object_hook` where given, less what the
// conversion removes.
Ref expected_reading(PyObject* json_module, PyObject* text, PyObject* object_hook = nullptr) {
  Ref description = loads(json_module, text, Main::keywords_object_pairs_hook, object_hook);
  if (!description || remove_converted_entries(description.get()) < 0) {
    return Ref();
  }
  return description;
}

// The first thing in document order that the written description would not
// keep: a key its object was given more than once (seen as the walk reaches
// the object), or a value that differs. 1 with `refusal` set, 0, or -1.
int first_loss(const RepeatedKeys& notes, PyObject* expected, PyObject* written, Ref& refusal) {
  const RepeatedKey* repeated = nullptr;
  auto judge = [&](PyObject* expected_value, PyObject* written_value) {
    Verdict verdict = compare(expected_value, written_value);
    if (verdict != Verdict::open || !PyDict_Check(expected_value)) {
      return verdict;
    }
    int found = first_kept_repeat(notes, expected_value, repeated);
    return found == 0 ? verdict : (found < 0 ? Verdict::failed : Verdict::differs);
  };
  auto describe = [&](const Levels& levels) {
    if (repeated != nullptr) {
      return repeat_refusal(*repeated, levels);
    }
    Ref path = path_of(levels);
    return path ? formatted(Main::text_description_would_change, {path.get()}) : Ref();
  };
  return walk(expected, written, judge, describe, refusal);
}

}  // namespace

Ref expected_description(PyObject* json_module, PyObject* text) { return expected_reading(json_module, text); }

int first_difference(PyObject* expected, PyObject* written, Ref& path) {
  return walk(expected, written, compare, path_of, path);
}

// The walk of one description is the walk of a pair whose two sides are the
// same object.
int first_unrepresentable_number(PyObject* json_module, PyObject* text, Ref& path) {
  NumberBounds bounds;
  Ref description = make_number_bounds(bounds) == 0
                        ? loads(json_module, text, Main::keywords_parse_float, bounds.decimal_type.get())
                        : Ref();
  if (!description) {
    return -1;
  }
  auto judge = [&bounds](PyObject* value, PyObject*) { return judge_number(value, bounds); };
  return walk(description.get(), description.get(), judge, path_of, path);
}

int check_description(PyObject* json_module, Ref text, PyObject* written, Ref& refusal) {
  bench_mark("check started");
  int quick = text_reads_as(json_module, text.get(), written);
  int verdict =
      quick != 0 ? (quick < 0 ? -1 : 0) : check_description_by_json(json_module, std::move(text), written, refusal);
  bench_mark("check ended");
  return verdict;
}

int check_description_by_json(PyObject* json_module, Ref text, PyObject* written, Ref& refusal) {
  Ref notes = new_repeated_keys();
  Ref hook = notes ? Ref::steal(PyCFunction_New(&build_object_definition, notes.get())) : Ref();
  Ref expected;
  {
    Ref decoded = hook ? decoded_text(json_module, std::move(text)) : Ref();
    expected = decoded ? expected_reading(json_module, decoded.get(), hook.get()) : Ref();
  }
  return expected ? first_loss(repeated_keys_of(notes.get()), expected.get(), written, refusal) : -1;
}

int explain_refused_text(PyObject* json_module, PyObject* text, Ref& refusal) {
  Ref path;
  int found = first_unrepresentable_number(json_module, text, path);
  if (found < 0 && PyErr_ExceptionMatches(PyExc_ValueError)) {
    // Not JSON to json either: the reader's own error says it best.
    PyErr_Clear();
    return 0;
  }
  return refuse_at(found, path, Main::text_number_cannot_be_kept, refusal);
}

}  // namespace app
