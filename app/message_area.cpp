/*
 * Shows outcomes in the form's text browser, found anew through `globals` on each call, so each
 * message replaces the one before.
 */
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
  if (second == nullptr) {
    return show_message(globals, first);
  }
  Ref lines = Ref::steal(PyTuple_Pack(2, first, second));
  // A failed tuple skips the join; either failure leaves `text` null, giving -1 with its exception
  // set.
  Ref text = lines ? Ref::steal(PyUnicode_Join(constants::get(Main::text_line_break), lines.get())) : Ref();
  return text ? show_message(globals, text.get()) : -1;
}

}  // namespace app
