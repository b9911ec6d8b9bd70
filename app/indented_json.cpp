#include "app/indented_json.h"

#include <charconv>
#include <cmath>
#include <string>

#include "app/bench_marks.h"
#include "app/statements.h"

namespace app {

namespace {

using constants::Main;
using refs::Ref;

constexpr int deepest_plain = 100;
constexpr std::size_t indent_width = 4;

// Whether json's pure-Python encoder writes `value` only through the
// conversions named above. Exact types only: a subclass may iterate or print
// itself otherwise.
bool plain(PyObject* value, int depth) {
  if (value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
      PyUnicode_CheckExact(value)) {
    return true;
  }
  if (depth >= deepest_plain) {
    return false;
  }
  if (PyList_CheckExact(value)) {
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(value); ++index) {
      if (!plain(PyList_GET_ITEM(value, index), depth + 1)) {
        return false;
      }
    }
    return true;
  }
  if (PyDict_CheckExact(value)) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(value, &position, &key, &item)) {
      if (!PyUnicode_CheckExact(key) || !plain(item, depth + 1)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// The text of a plain value, as json's encoder writes it with indent=4.
class IndentedText {
 public:
  // 0, or -1 with an exception set (an int too long for int.__repr__, no
  // memory).
  int write(PyObject* value, std::size_t depth) {
    if (value == Py_None) {
      text_ += "null";
    } else if (value == Py_True) {
      text_ += "true";
    } else if (value == Py_False) {
      text_ += "false";
    } else if (PyUnicode_Check(value)) {
      write_string(value);
    } else if (PyLong_Check(value)) {
      return write_int(value);
    } else if (PyFloat_Check(value)) {
      return write_float(PyFloat_AS_DOUBLE(value));
    } else if (PyList_Check(value)) {
      return write_list(value, depth);
    } else {
      return write_dict(value, depth);
    }
    return 0;
  }

  const std::string& text() const { return text_; }

 private:
  void new_line(std::size_t depth) {
    text_ += '\n';
    text_.append(depth * indent_width, ' ');
  }

  int write_list(PyObject* list, std::size_t depth) {
    if (PyList_GET_SIZE(list) == 0) {
      text_ += "[]";
      return 0;
    }
    text_ += '[';
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(list); ++index) {
      text_ += index == 0 ? "" : ",";
      new_line(depth + 1);
      if (write(PyList_GET_ITEM(list, index), depth + 1) < 0) {
        return -1;
      }
    }
    new_line(depth);
    text_ += ']';
    return 0;
  }

  int write_dict(PyObject* dict, std::size_t depth) {
    if (PyDict_GET_SIZE(dict) == 0) {
      text_ += "{}";
      return 0;
    }
    text_ += '{';
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    bool first = true;
    while (PyDict_Next(dict, &position, &key, &item)) {
      text_ += first ? "" : ",";
      first = false;
      new_line(depth + 1);
      write_string(key);
      text_ += ": ";
      if (write(item, depth + 1) < 0) {
        return -1;
      }
    }
    new_line(depth);
    text_ += '}';
    return 0;
  }

  // json's encode_basestring_ascii: the short escapes, \uXXXX (lower-case
  // hex) for every other code point outside ' '..'~', a surrogate pair for one
  // past the BMP.
  void write_string(PyObject* string) {
    const int kind = PyUnicode_KIND(string);
    const void* data = PyUnicode_DATA(string);
    text_ += '"';
    for (Py_ssize_t index = 0; index < PyUnicode_GET_LENGTH(string); ++index) {
      Py_UCS4 c = PyUnicode_READ(kind, data, index);
      if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
        text_ += static_cast<char>(c);
      } else {
        write_escape(c);
      }
    }
    text_ += '"';
  }

  void write_escape(Py_UCS4 c) {
    switch (c) {
      case '\\': text_ += "\\\\"; return;
      case '"': text_ += "\\\""; return;
      case '\b': text_ += "\\b"; return;
      case '\f': text_ += "\\f"; return;
      case '\n': text_ += "\\n"; return;
      case '\r': text_ += "\\r"; return;
      case '\t': text_ += "\\t"; return;
      default: break;
    }
    if (c >= 0x10000) {
      Py_UCS4 past_bmp = c - 0x10000;
      write_unit(0xd800 | ((past_bmp >> 10) & 0x3ff));
      write_unit(0xdc00 | (past_bmp & 0x3ff));
    } else {
      write_unit(c);
    }
  }

  void write_unit(Py_UCS4 unit) {
    static constexpr char hex[] = "0123456789abcdef";
    text_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      text_ += hex[(unit >> shift) & 0xf];
    }
  }

  // int.__repr__; natively where the value fits 64 bits.
  int write_int(PyObject* value) {
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (small == -1 && PyErr_Occurred()) {
      return -1;
    }
    if (overflow == 0) {
      char digits[24];
      auto written = std::to_chars(digits, digits + sizeof digits, small);
      text_.append(digits, written.ptr);
      return 0;
    }
    Ref repr = Ref::steal(PyLong_Type.tp_repr(value));
    const char* ascii = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
    if (ascii == nullptr) {
      return -1;
    }
    text_ += ascii;
    return 0;
  }

  // json's floatstr: float.__repr__, which is PyOS_double_to_string 'r'
  // with ".0" for a whole number, and its words for what is not finite.
  int write_float(double value) {
    if (std::isnan(value)) {
      text_ += "NaN";
    } else if (std::isinf(value)) {
      text_ += value > 0 ? "Infinity" : "-Infinity";
    } else {
      char* repr = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
      if (repr == nullptr) {
        return -1;
      }
      text_ += repr;
      PyMem_Free(repr);
    }
    return 0;
  }

  std::string text_;
};

Ref dumps_indented(PyObject* dumps, PyObject* value) {
  Ref arguments = Ref::steal(PyTuple_Pack(1, value));
  Ref keywords = arguments ? Ref::steal(PyDict_New()) : Ref();
  if (!keywords || PyDict_SetItem(keywords.get(), constants::get(Main::name_indent), constants::get(Main::int_4)) < 0) {
    return Ref();
  }
  return Ref::steal(PyObject_Call(dumps, arguments.get(), keywords.get()));
}

// self: json.dumps.
PyObject* made_text(PyObject* dumps, PyObject* value) {
  if (!plain(value, 0)) {
    return dumps_indented(dumps, value).release();
  }
  IndentedText text;
  if (text.write(value, 0) < 0) {
    return nullptr;
  }
  return PyUnicode_DecodeASCII(text.text().data(), static_cast<Py_ssize_t>(text.text().size()), "strict");
}

PyObject* indented_text(PyObject* dumps, PyObject* value) {
  bench_mark("text started");
  PyObject* text = made_text(dumps, value);
  bench_mark("text made");
  return text;
}

PyMethodDef indented_text_definition = {"indented_dumps", indented_text, METH_O, nullptr};

}  // namespace

Ref indented_dumps(PyObject* dumps, PyObject* json_module) {
  if (!PyFunction_Check(dumps) || !PyModule_Check(json_module) ||
      PyFunction_GET_GLOBALS(dumps) != PyModule_GetDict(json_module)) {
    return Ref();
  }
  PyObject* name = reinterpret_cast<PyFunctionObject*>(dumps)->func_name;
  if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "dumps") != 0) {
    return Ref();
  }
  return Ref::steal(PyCFunction_NewEx(&indented_text_definition, dumps, nullptr));
}

}  // namespace app
