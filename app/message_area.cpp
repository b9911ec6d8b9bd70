#include "app/message_area.h"

#include "app/statements.h"

namespace app {

using constants::Main;

int show_message(PyObject* globals, PyObject* text) {
  Ref set_plain_text =
      attribute(attribute(global(globals, Main::name_ui), Main::name_textBrowser), Main::name_setPlainText);
  return effect(call(set_plain_text, {text}));
}

int show_outcome(PyObject* globals, PyObject* first, PyObject* second) {
  Ref text = Ref::steal(PyUnicode_Concat(first, constants::get(Main::text_line_break)));
  text = text ? Ref::steal(PyUnicode_Concat(text.get(), second)) : Ref();
  return text ? show_message(globals, text.get()) : -1;
}

}  // namespace app
