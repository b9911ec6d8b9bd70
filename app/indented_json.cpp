#include "app/indented_json.h"

#include "app/statements.h"

namespace app {

namespace {

using constants::Main;
using refs::Ref;

constexpr int deepest_plain = 100;
constexpr int indent_width = 4;

// Whether json's pure-Python encoder and its compiled one write `value`
// alike, by the kinds above. Exact types only: a subclass may iterate or
// print itself otherwise in the one than in the other.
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

Ref keywords_of(const char* name, PyObject* value) {
  Ref keywords = Ref::steal(PyDict_New());
  if (!keywords || PyDict_SetItemString(keywords.get(), name, value) < 0) {
    return Ref();
  }
  return keywords;
}

Ref dumps_indented(PyObject* dumps, PyObject* value) {
  Ref arguments = Ref::steal(PyTuple_Pack(1, value));
  Ref keywords = arguments ? keywords_of("indent", constants::get(Main::int_4)) : Ref();
  return keywords ? Ref::steal(PyObject_Call(dumps, arguments.get(), keywords.get())) : Ref();
}

Ref dumps_compact(PyObject* dumps, PyObject* value) {
  Ref separators = Ref::steal(Py_BuildValue("(ss)", ",", ": "));
  Ref arguments = separators ? Ref::steal(PyTuple_Pack(1, value)) : Ref();
  Ref keywords = arguments ? keywords_of("separators", separators.get()) : Ref();
  return keywords ? Ref::steal(PyObject_Call(dumps, arguments.get(), keywords.get())) : Ref();
}

// self: json.dumps.
PyObject* indented_text(PyObject* dumps, PyObject* value) {
  if (!plain(value, 0)) {
    return dumps_indented(dumps, value).release();
  }
  Ref compact = dumps_compact(dumps, value);
  if (!compact || !PyUnicode_CheckExact(compact.get()) || !PyUnicode_IS_ASCII(compact.get())) {
    return compact ? dumps_indented(dumps, value).release() : nullptr;
  }
  std::string text = indented({static_cast<const char*>(PyUnicode_DATA(compact.get())),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(compact.get()))});
  compact.reset();
  return PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyMethodDef indented_text_definition = {"indented_dumps", indented_text, METH_O, nullptr};

// Where the string that starts at `quote` ends, just past its closing quote.
std::size_t string_end(std::string_view text, std::size_t quote) {
  std::size_t at = quote + 1;
  while (at < text.size() && text[at] != '"') {
    at += text[at] == '\\' ? 2 : 1;
  }
  return at + 1;
}

bool closes(char opening, char next) { return (opening == '{' && next == '}') || (opening == '[' && next == ']'); }

}  // namespace

std::string indented(std::string_view compact) {
  std::string text;
  text.reserve(compact.size() * 2);
  std::size_t depth = 0;
  auto new_line = [&] {
    text += '\n';
    text.append(depth * indent_width, ' ');
  };
  for (std::size_t at = 0; at < compact.size(); ++at) {
    char c = compact[at];
    if (c == '"') {
      std::size_t end = string_end(compact, at);
      text.append(compact.substr(at, end - at));
      at = end - 1;
    } else if ((c == '{' || c == '[') && at + 1 < compact.size() && closes(c, compact[at + 1])) {
      text.append(compact.substr(at, 2));
      ++at;
    } else if (c == '{' || c == '[') {
      text += c;
      ++depth;
      new_line();
    } else if (c == '}' || c == ']') {
      --depth;
      new_line();
      text += c;
    } else if (c == ',') {
      text += c;
      new_line();
    } else {
      text += c;
    }
  }
  return text;
}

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
