// Unix signals in the event loop. The runtime's handler of a signal runs only
// when the runtime gets its turn, which the idle event loop never gives it.
// The runtime writes a byte for each signal to a pipe (signal.set_wakeup_fd;
// on Windows a socket, platform/wake_channel.h); a notifier on the other end
// wakes the event loop, which gives the runtime that turn.
#pragma once

#include <Python.h>

#include "platform/wake_channel.h"

class QSocketNotifier;

namespace app {

class SignalWake {
 public:
  // `globals`: the module's, where a failing handler is reported.
  explicit SignalWake(PyObject* globals) : globals_(globals) {}
  SignalWake(const SignalWake&) = delete;
  SignalWake& operator=(const SignalWake&) = delete;

  // Once, on the window's thread. 0, or -1 with an exception set.
  int start();

 private:
  void on_wake();

  PyObject* globals_;
  platform::WakeEnd read_fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;  // never destroyed, as the window
};

}  // namespace app
