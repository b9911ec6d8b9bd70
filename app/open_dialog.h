// The file dialog while it is open over the main window: a PyQt5 widget, made
// a transient window of the main window through the window system, so that
// it stays above the window and comes forward when the window is activated,
// and closed when Ctrl+C ends the program.
#pragma once

#include <Python.h>

#include <cstdint>

#include "refs/ref.h"

namespace app {

class OpenDialog {
 public:
  // The dialog the window now waits for (borrowed), before it is shown.
  void set(PyObject* dialog) { dialog_ = refs::Ref::borrow(dialog); }
  bool open() const { return static_cast<bool>(dialog_); }
  // The dialog's window becomes a transient of the window whose native id
  // is `window`; where the platform has no foreign windows nothing changes.
  // 0, or -1 with an exception set.
  int make_transient(PyObject* dialog, std::uintptr_t window);
  // Brings the dialog forward: a click that activates the window would bury
  // it where no window manager keeps it above.
  void raise() const;
  // Closes it without a choice: its own loop ends.
  void reject() const;
  // The dialog has closed.
  void clear();

 private:
  refs::Ref dialog_;
  refs::Ref parent_;  // the main window as the dialog's toolkit knows it
};

}  // namespace app
