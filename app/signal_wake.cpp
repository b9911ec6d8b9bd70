#include "app/signal_wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "app/handler_guard.h"
#include "app/statements.h"

namespace app {

using constants::Main;

int SignalWake::start() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  read_fd_ = fds[0];
  Ref signal = Ref::steal(PyImport_Import(constants::get(Main::name_signal)));
  Ref write_end = Ref::steal(PyLong_FromLong(fds[1]));
  if (effect(call(attribute(signal, Main::name_set_wakeup_fd), {write_end.get()})) < 0) {
    return -1;
  }
  notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, [this] { on_wake(); });
  return 0;
}

void SignalWake::on_wake() {
  char drained[64];
  while (read(read_fd_, drained, sizeof drained) > 0) {
  }
  PyGILState_STATE state = PyGILState_Ensure();
  if (PyErr_CheckSignals() < 0) {
    report_failure(globals_);
  }
  PyGILState_Release(state);
}

}  // namespace app
