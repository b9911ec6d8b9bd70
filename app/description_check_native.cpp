// The quick way of the description check (see description_check_native.h).
//
// simdjson reads strictly by the JSON grammar, as json.loads does with its
// defaults, and the two agree wherever simdjson accepts a text: valid UTF-8
// (json decodes it the same way), numbers without a fraction or exponent as
// integers and the others as the nearest double, escapes with surrogate
// pairs joined. What json reads and simdjson refuses (NaN and the
// infinities, lone surrogates, integers beyond 64 bits, floats beyond the
// doubles, a byte-order mark, another encoding) is never judged here.
#include "app/description_check_native.h"

#include "constants/slots.h"

#if DOVE_NATIVE_DESCRIPTION_CHECK

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "refs/ref.h"

namespace app {

namespace {

using constants::Main;
using refs::Ref;
using simdjson::dom::element;
using simdjson::dom::element_type;

// json's reader recurses, within the runtime's recursion limit less what
// the caller's frames use; a text nested deeper than this goes to json,
// which may refuse it. Bounding the depth also bounds the walk's recursion
// below.
constexpr std::size_t deepest = 64;

// An object with more keys than this is checked for repeats through a set.
constexpr std::size_t few_keys = 16;

enum class Same { yes, no, failed };

// What the conversion removes depends on where an object is.
enum class Place { top, layers, layer, elsewhere };

// The names are ASCII, whose UTF-8 is the str's own data: asking for it
// cannot fail.
std::string_view utf8_of(Main name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(constants::get(name), &size);
  return text != nullptr ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

struct Names {
  std::string_view recipe = utf8_of(Main::name_Recipe);
  std::string_view layers = utf8_of(Main::name_Layers);
  std::string_view position = utf8_of(Main::name_LayerStartPosZInUM);
};

Same same_if(bool equal) { return equal ? Same::yes : Same::no; }

Same same_of(int equal) {
  if (equal < 0) {
    return Same::failed;
  }
  return same_if(equal != 0);
}

// UTF-8 from the reader (valid, without surrogates) against a str, code
// point by code point. An ASCII str is its own UTF-8; any other is compared
// through the str the reader's bytes decode to.
Same same_string(std::string_view expected, PyObject* written) {
  if (PyUnicode_READY(written) < 0) {
    return Same::failed;
  }
  if (PyUnicode_IS_ASCII(written)) {
    return same_if(static_cast<std::size_t>(PyUnicode_GET_LENGTH(written)) == expected.size() &&
                   std::memcmp(PyUnicode_DATA(written), expected.data(), expected.size()) == 0);
  }
  Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(expected.data(), static_cast<Py_ssize_t>(expected.size()), nullptr));
  if (!decoded) {
    return Same::failed;
  }
  int order = PyUnicode_Compare(decoded.get(), written);
  return order == -1 && PyErr_Occurred() ? Same::failed : same_if(order == 0);
}

// An int that is exactly int is compared here; a subclass through its own
// comparison, as the full check compares.
template <typename Integer>
Same same_integer(Integer expected, PyObject* written, PyObject* (*make)(Integer)) {
  if (!PyLong_Check(written) || PyBool_Check(written)) {
    return Same::no;
  }
  if (PyLong_CheckExact(written) && std::is_signed_v<Integer>) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(written, &overflow);
    if (value == -1 && PyErr_Occurred()) {
      return Same::failed;
    }
    return same_if(overflow == 0 && value == static_cast<long long>(expected));
  }
  Ref number = Ref::steal(make(expected));
  return number ? same_of(PyObject_RichCompareBool(number.get(), written, Py_EQ)) : Same::failed;
}

PyObject* long_of(int64_t value) { return PyLong_FromLongLong(value); }
PyObject* long_of_unsigned(uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

// The reader never makes a NaN; the sign of zero counts, as float's repr
// tells -0.0 from 0.0.
Same same_double(double expected, PyObject* written) {
  if (!PyFloat_Check(written)) {
    return Same::no;
  }
  double value = PyFloat_AS_DOUBLE(written);
  return same_if(value == expected && std::signbit(value) == std::signbit(expected));
}

// json keeps a repeated key's last value at its first place, and the full
// check refuses it where the conversion keeps it: either way, not for here.
bool repeats_a_key(simdjson::dom::object object) {
  std::size_t count = object.size();
  if (count <= few_keys) {
    std::string_view keys[few_keys];
    std::size_t seen = 0;
    for (auto field : object) {
      for (std::size_t index = 0; index < seen; ++index) {
        if (keys[index] == field.key) {
          return true;
        }
      }
      keys[seen++] = field.key;
    }
    return false;
  }
  std::unordered_set<std::string_view> keys;
  keys.reserve(count);
  for (auto field : object) {
    if (!keys.insert(field.key).second) {
      return true;
    }
  }
  return false;
}

class Comparison {
 public:
  Same value(element expected, PyObject* written, Place place) {
    switch (expected.type()) {
      case element_type::OBJECT: return object(expected.get_object().value_unsafe(), written, place);
      case element_type::ARRAY: return array(expected.get_array().value_unsafe(), written, place);
      case element_type::STRING:
        return PyUnicode_Check(written) ? same_string(expected.get_string().value_unsafe(), written) : Same::no;
      case element_type::INT64: return same_integer<int64_t>(expected.get_int64().value_unsafe(), written, long_of);
      case element_type::UINT64:
        return same_integer<uint64_t>(expected.get_uint64().value_unsafe(), written, long_of_unsigned);
      case element_type::DOUBLE: return same_double(expected.get_double().value_unsafe(), written);
      case element_type::BOOL: return same_if(written == (expected.get_bool().value_unsafe() ? Py_True : Py_False));
      case element_type::NULL_VALUE: return same_if(written == Py_None);
    }
    return Same::no;
  }

 private:
  bool removed(std::string_view key, Place place) const {
    return (place == Place::top && key == names_.recipe) || (place == Place::layer && key == names_.position);
  }

  Place inner(Place place, std::string_view key, element value) const {
    bool layers = place == Place::top && key == names_.layers && value.type() == element_type::ARRAY;
    return layers ? Place::layers : Place::elsewhere;
  }

  // Keys pair up by position, as in the full check.
  Same object(simdjson::dom::object expected, PyObject* written, Place place) {
    if (!PyDict_Check(written) || repeats_a_key(expected)) {
      return Same::no;
    }
    Py_ssize_t position = 0;
    PyObject *key, *value;
    for (auto field : expected) {
      if (removed(field.key, place)) {
        continue;
      }
      if (!PyDict_Next(written, &position, &key, &value) || !PyUnicode_Check(key)) {
        return Same::no;
      }
      // Held: a comparison of the value may run code that changes the dict.
      Ref held_value = Ref::borrow(value);
      Same same = same_string(field.key, key);
      if (same == Same::yes) {
        same = this->value(field.value, held_value.get(), inner(place, field.key, field.value));
      }
      if (same != Same::yes) {
        return same;
      }
    }
    return same_if(!PyDict_Next(written, &position, &key, &value));
  }

  Same array(simdjson::dom::array expected, PyObject* written, Place place) {
    if (!PyList_Check(written)) {
      return Same::no;
    }
    Place items = place == Place::layers ? Place::layer : Place::elsewhere;
    Py_ssize_t index = 0;
    for (element item : expected) {
      if (index >= PyList_GET_SIZE(written)) {
        return Same::no;
      }
      Ref held_item = Ref::borrow(PyList_GET_ITEM(written, index));
      Same same = value(item, held_item.get(), items);
      if (same != Same::yes) {
        return same;
      }
      ++index;
    }
    return same_if(index == PyList_GET_SIZE(written));
  }

  Names names_;
};

// json.loads as json's own function, named so in json's module; anything
// else bound there reads the text its own way.
bool loads_is_jsons_own(PyObject* json_module) {
  if (!PyModule_Check(json_module)) {
    return false;
  }
  PyObject* loads = PyDict_GetItemWithError(PyModule_GetDict(json_module), constants::get(Main::name_loads));
  if (loads == nullptr || !PyFunction_Check(loads) || PyFunction_GET_GLOBALS(loads) != PyModule_GetDict(json_module)) {
    return false;
  }
  PyObject* name = reinterpret_cast<PyFunctionObject*>(loads)->func_name;
  return PyUnicode_Check(name) && PyUnicode_Compare(name, constants::get(Main::name_loads)) == 0;
}

// A parser's buffers follow the text's size, about three times it once
// read into. A description up to `kept_size` is read by one parser kept for
// the process's life, whose buffers, already mapped, read the next
// description without the page faults that fresh ones cost: for the print
// job's with twice its entries, 2 ms in place of 7 ms, and no growth of
// the resident memory at each conversion. A longer description, or one
// read while the kept parser is in use (the comparison can run a
// subclass's code, and that code can let another thread check), gets a
// parser of its own, given back at once.
constexpr std::size_t kept_size = std::size_t{4} << 20;

class UsedParser {
 public:
  explicit UsedParser(std::size_t size) {
    static simdjson::dom::parser kept;
    static bool kept_in_use = false;
    if (size <= kept_size && !kept_in_use) {
      parser_ = &kept;
      in_use_ = &kept_in_use;
      kept_in_use = true;
    } else {
      own_ = std::make_unique<simdjson::dom::parser>();
      parser_ = own_.get();
    }
    // The depth is set with the first buffers; parse() grows them, keeping it.
    ready_ = parser_->capacity() >= size || parser_->allocate(size, deepest) == simdjson::SUCCESS;
  }
  UsedParser(const UsedParser&) = delete;
  UsedParser& operator=(const UsedParser&) = delete;
  ~UsedParser() {
    if (in_use_ != nullptr) {
      *in_use_ = false;
    }
  }

  bool ready() const { return ready_; }
  simdjson::dom::parser* operator->() const { return parser_; }

 private:
  std::unique_ptr<simdjson::dom::parser> own_;
  simdjson::dom::parser* parser_ = nullptr;
  bool* in_use_ = nullptr;
  bool ready_ = false;
};

}  // namespace

int text_reads_as(PyObject* json_module, PyObject* text, PyObject* written) {
  if (!PyBytes_CheckExact(text) || !loads_is_jsons_own(json_module)) {
    return PyErr_Occurred() ? -1 : 0;
  }
  std::size_t size = static_cast<std::size_t>(PyBytes_GET_SIZE(text));
  UsedParser parser(size);
  element document;
  if (!parser.ready() || parser->parse(PyBytes_AS_STRING(text), size).get(document) != simdjson::SUCCESS) {
    return 0;
  }
  Same same = Comparison().value(document, written, Place::top);
  if (same == Same::failed) {
    return -1;
  }
  return same == Same::yes ? 1 : 0;
}

}  // namespace app

#else

namespace app {

int text_reads_as(PyObject*, PyObject*, PyObject*) { return 0; }

}  // namespace app

#endif
