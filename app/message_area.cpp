#include "app/message_area.h"

#include "app/statements.h"

namespace app {

using constants::Main;

int show_message(PyObject* globals, PyObject* text) {
  Ref set_plain_text =
      attribute(attribute(global(globals, Main::name_ui), Main::name_textBrowser), Main::name_setPlainText);
  return effect(call(set_plain_text, {text}));
}

}  // namespace app
