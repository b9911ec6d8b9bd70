#include "app/indented_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

// The shortest digits that read back as the value (std::to_chars gives the
// same digits as the runtime's dtoa in its shortest mode, the nearest of the
// shortest), laid out as float.__repr__ does: positional while the decimal
// point falls from 4 places before the first digit to 16 after it, with ".0"
// for a whole number; else one digit, the rest after a point, and an
// exponent of at least two digits with its sign ("1e+16", "2.5e-05").
void float_repr_text(double value, std::string& text) {
  char scientific[32];
  auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  std::string_view form(scientific, static_cast<std::size_t>(written.ptr - scientific));
  if (form.front() == '-') {
    text += '-';
    form.remove_prefix(1);
  }
  std::size_t e = form.find('e');
  std::string digits;
  for (char c : form.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  std::string_view power = form.substr(e + 1);
  std::from_chars(power.data() + (power.front() == '+' ? 1 : 0), power.data() + power.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= -4 || point > 16) {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits, 1, std::string::npos);
    }
    text += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) {
      text += '0';
    }
    text += std::to_string(magnitude);
  } else if (point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (point >= count) {
    text += digits;
    text.append(static_cast<std::size_t>(point - count), '0');
    text += ".0";
  } else {
    text.append(digits, 0, static_cast<std::size_t>(point));
    text += '.';
    text.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

namespace {

// The text in pieces of a fixed size: growing it never moves what is written,
// and the str made of it at the end is its only whole copy, each piece given
// back once copied. A std::string doubled its room as it grew, and for a
// large description held the whole text beside its str, megabytes of a
// conversion's peak.
class PieceText {
 public:
  PieceText& operator+=(char c) { return append(&c, 1); }
  PieceText& operator+=(std::string_view piece) { return append(piece.data(), piece.size()); }

  PieceText& append(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t taken = std::min(size, room());
      std::memcpy(pieces_.back().get() + used_, data, taken);
      used_ += taken;
      size_ += taken;
      data += taken;
      size -= taken;
    }
    return *this;
  }

  PieceText& append(std::size_t count, char c) {
    while (count > 0) {
      std::size_t taken = std::min(count, room());
      std::memset(pieces_.back().get() + used_, c, taken);
      used_ += taken;
      size_ += taken;
      count -= taken;
    }
    return *this;
  }

  // The text, ASCII as json writes it, as a str; the pieces are gone after.
  // Null with an exception set.
  PyObject* take_str() {
    Ref text = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(size_), 127));
    if (!text) {
      return nullptr;
    }
    char* into = static_cast<char*>(PyUnicode_DATA(text.get()));
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
      std::size_t length = index + 1 < pieces_.size() ? piece_size : used_;
      // Every escape is ASCII; a str of kind ASCII holding anything else would be no str at all.
      const char* piece = pieces_[index].get();
      if (std::any_of(piece, piece + length, [](char c) { return static_cast<unsigned char>(c) > 127; })) {
        PyErr_SetString(PyExc_SystemError, "the indented text is not ASCII");
        return nullptr;
      }
      std::memcpy(into, piece, length);
      into += length;
      pieces_[index].reset();
    }
    pieces_.clear();
    size_ = used_ = 0;
    return text.release();
  }

 private:
  static constexpr std::size_t piece_size = 256 * 1024;

  // Room left in the last piece, a new one made when it is full.
  std::size_t room() {
    if (pieces_.empty() || used_ == piece_size) {
      pieces_.push_back(std::make_unique_for_overwrite<char[]>(piece_size));
      used_ = 0;
    }
    return piece_size - used_;
  }

  std::vector<std::unique_ptr<char[]>> pieces_;
  std::size_t used_ = 0;  // of the last piece
  std::size_t size_ = 0;
};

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

  // The text written, as a str. Null with an exception set.
  PyObject* take_str() { return text_.take_str(); }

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
    if (PyUnicode_IS_ASCII(string)) {
      write_ascii_string(static_cast<const char*>(PyUnicode_DATA(string)),
                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(string)));
      return;
    }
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

  // The same for a string of ASCII only, most of a description's: the runs
  // between escapes go out whole.
  void write_ascii_string(const char* chars, std::size_t length) {
    text_ += '"';
    std::size_t run = 0;
    for (std::size_t index = 0; index < length; ++index) {
      char c = chars[index];
      if (c < ' ' || c > '~' || c == '\\' || c == '"') {
        text_.append(chars + run, index - run);
        write_escape(static_cast<Py_UCS4>(static_cast<unsigned char>(c)));
        run = index + 1;
      }
    }
    text_.append(chars + run, length - run);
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
      text_.append(digits, static_cast<std::size_t>(written.ptr - digits));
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

  // json's floatstr: its words for what is not finite, else float.__repr__
  // (float_repr_text).
  int write_float(double value) {
    if (std::isnan(value)) {
      text_ += "NaN";
    } else if (std::isinf(value)) {
      text_ += value > 0 ? "Infinity" : "-Infinity";
    } else {
      number_.clear();
      float_repr_text(value, number_);
      text_ += number_;
    }
    return 0;
  }

  PieceText text_;
  std::string number_;  // one float's text at a time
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
  return text.take_str();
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
