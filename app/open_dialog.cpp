#include "app/open_dialog.h"

#include "app/statements.h"

namespace app {

using constants::Main;

int OpenDialog::make_transient(PyObject* dialog, std::uintptr_t window) {
  Ref qt_gui = Ref::steal(PyImport_Import(constants::get(Main::name_PyQt5_QtGui)));
  Ref from_win_id = attribute(attribute(qt_gui, Main::name_QWindow), Main::name_fromWinId);
  Ref native_id = Ref::steal(PyLong_FromUnsignedLongLong(window));
  Ref parent = call(from_win_id, {native_id.get()});
  if (!parent) {
    return -1;
  }
  if (parent.get() == Py_None) {
    return 0;
  }
  Ref dialog_ref = Ref::borrow(dialog);
  // The dialog's own window exists only once it has a native id.
  if (effect(call(attribute(dialog_ref, Main::name_winId))) < 0) {
    return -1;
  }
  Ref handle = call(attribute(dialog_ref, Main::name_windowHandle));
  if (effect(call(attribute(handle, Main::name_setTransientParent), {parent.get()})) < 0) {
    return -1;
  }
  parent_ = std::move(parent);
  return 0;
}

// Failures here cannot be raised anywhere: they are reported as the runtime
// reports such failures.
void OpenDialog::raise() const {
  if (effect(call(attribute(dialog_, Main::name_raise_))) < 0 ||
      effect(call(attribute(dialog_, Main::name_activateWindow))) < 0) {
    PyErr_WriteUnraisable(dialog_.get());
  }
}

void OpenDialog::reject() const {
  if (effect(call(attribute(dialog_, Main::name_reject))) < 0) {
    PyErr_WriteUnraisable(dialog_.get());
  }
}

void OpenDialog::clear() {
  dialog_.reset();
  parent_.reset();
}

}  // namespace app
