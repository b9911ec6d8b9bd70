/*
 * Turns bytes on the wake channel into runs of pending signal handlers: start() wires both ends,
 * then on_wake() answers each notification.
 */
#include "app/signal_wake.h"

#include <QSocketNotifier>


#include "app/handler_guard.h"
#include "app/runtime_lock.h"
#include "app/statements.h"
#include "platform/wake_channel.h"
#include "runtime/os_error.h"

namespace app {

using constants::Main;

int SignalWake::start() {
  platform::WakeChannel channel;
  platform::Done opened = platform::open_wake_channel(channel);
  if (opened.failed()) {
    runtime::raise_os_error(opened.error());
    return -1;
  }
  read_fd_ = channel.read_end;
  Ref signal = Ref::steal(PyImport_Import(constants::get(Main::name_signal)));
  Ref write_end = Ref::steal(PyLong_FromLongLong(channel.write_end));
  if (effect(call(attribute(signal, Main::name_set_wakeup_fd), {write_end.get()})) < 0) {
    return -1;
  }
  notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, [this] { on_wake(); });
  return 0;
}

void SignalWake::on_wake() {
  // Drained first, since the notifier fires again for as long as unread bytes remain.
  platform::drain_wake_channel(read_fd_);
  HoldingRuntime runtime;
  // Python handlers run here only on the main thread; an exception from one gives -1.
  if (PyErr_CheckSignals() < 0) {
    report_failure(globals_);
  }
}

}  // namespace app
