/*
 * Carries out a with statement around a body run elsewhere: enter binds the target and keeps the
 * exit method, and leave calls that method according to the body's status. Leave needs a
 * successful enter first.
 */
#include "app/compiled_statements.h"

#include "refs/errors.h"

namespace app {

using constants::Main;

int Context::enter(runtime::Frame& frame, int target, const Ref& manager) {
  if (!manager) {
    return -1;
  }
  // Both methods are looked up on the type, as Python does, so the manager is passed explicitly as
  // self.
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(manager.get())));
  Ref entered = call(attribute(type, Main::name_enter), {manager.get()});
  if (!entered) {
    return -1;
  }
  frame.set_local(target, entered.release());
  exit_ = attribute(type, Main::name_exit_context);
  if (!exit_) {
    return -1;
  }
  manager_ = manager;
  return 0;
}

int Context::leave(runtime::Frame& frame, int status) {
  if (status == 0) {
    frame.set_line(line_);
    return effect(call(exit_, {manager_.get(), Py_None, Py_None, Py_None}));
  }
  // The failure carries the line it happened at, as an except clause sees it.
  frame.add_traceback_entry();
  refs::CaughtException failure = refs::CaughtException::take();
  frame.set_line(line_);
  int suppressed;
  {
    refs::HandledException handling(failure.value.get());
    Ref answer = call(exit_, {manager_.get(), failure.type.get(), failure.value.get(),
                              failure.traceback ? failure.traceback.get() : Py_None});
    // An exception raised by the exit method replaces the body's, which is not restored.
    if (!answer) {
      return -1;
    }
    suppressed = PyObject_IsTrue(answer.get());
  }
  if (suppressed < 0) {
    return -1;
  }
  // A true answer swallows the failure: status -1 came in, 0 goes out.
  if (suppressed) {
    return 0;
  }
  failure.restore();
  return -1;
}

}  // namespace app
