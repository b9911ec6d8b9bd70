#include "app/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "app/handler_guard.h"
#include "app/message_area.h"
#include "app/progress.h"
#include "app/statements.h"
#include "refs/errors.h"
#include "runtime/kept.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// The window lives as long as the process, and so does what the program
// added to it. Everything here runs on the window's thread.
struct Window {
  PyObject* globals = nullptr;  // the module's, kept by the module itself
  Ref progress;                 // the status bar's progress indicator
  Ref process_events;           // QCoreApplication.processEvents
  Ref paint_and_timers_only;    // ... its flag that leaves user input waiting
  Ref events;                   // the window's event filter
  Ref close_type, drag_enter_type, drag_move_type, drop_type;
  Ref wake_notifier;  // Ctrl+C wakes the event loop through it
  int wake_fd = -1;
  int busy = 0;
  bool close_waits = false;
  bool interrupted = false;
  Ref dialog;
};

Window& window() {
  static Window* state = new Window;  // never destroyed: it holds runtime objects
  return *state;
}

Ref ui_widget(Main name) { return attribute(global(window().globals, Main::name_ui), name); }

Ref qt_core() { return global(window().globals, Main::name_QtCore); }

// The failure of clean-up that runs while the window goes idle cannot be
// raised anywhere; it is reported as the runtime reports such failures.
void report_unraisable(int status) {
  if (status < 0) {
    PyErr_WriteUnraisable(nullptr);
  }
}

int set_buttons_enabled(bool enabled) {
  for (Main button : {Main::name_pushButton, Main::name_pushButton_2, Main::name_pushButton_3}) {
    if (effect(call(attribute(ui_widget(button), Main::name_setEnabled), {enabled ? Py_True : Py_False})) < 0) {
      return -1;
    }
  }
  return 0;
}

int exit_event_loop(PyObject* globals) {
  Ref exit = attribute(global(globals, Main::name_app), Main::name_exit);
  return effect(call(exit, {constants::get(Main::int_130)}));
}

// The window goes idle: what waited for the work to end happens now.
int become_idle() {
  Window& state = window();
  if (set_buttons_enabled(true) < 0 || effect(call(attribute(state.progress, Main::name_hide))) < 0) {
    return -1;
  }
  if (state.close_waits) {
    state.close_waits = false;
    Ref main_window = global(state.globals, Main::name_MainWindow);
    if (effect(call(attribute(main_window, Main::name_close))) < 0) {
      return -1;
    }
  }
  return state.interrupted ? exit_event_loop(state.globals) : 0;
}

int show_counted_progress(Window& state, std::size_t done, std::size_t total) {
  Ref maximum = Ref::steal(PyLong_FromSize_t(total));
  Ref value = Ref::steal(PyLong_FromSize_t(done));
  if (effect(call(attribute(state.progress, Main::name_setMaximum), {maximum.get()})) < 0 ||
      effect(call(attribute(state.progress, Main::name_setValue), {value.get()})) < 0) {
    return -1;
  }
  return effect(call(attribute(state.progress, Main::name_show)));
}

// The progress indicator follows the member copy; between reports the window
// repaints and its timers run, while clicks and keys wait for the end. Ctrl+C
// ends the copy here, where the rewrite can still leave the archive as it
// was.
int show_progress(PyObject*, std::size_t done, std::size_t total) {
  Window& state = window();
  if (state.interrupted) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return -1;
  }
  // Work whose progress is not counted (total 0) gets the window's turn all
  // the same.
  if (total != 0 && show_counted_progress(state, done, total) < 0) {
    return -1;
  }
  return effect(call(state.process_events, {state.paint_and_timers_only.get()}));
}

int is_event(const Ref& type, const Ref& wanted) { return PyObject_RichCompareBool(type.get(), wanted.get(), Py_EQ); }

Ref outcome_line(PyObject* name, PyObject* outcome) {
  Ref arguments = Ref::steal(PyTuple_Pack(2, name, outcome));
  return arguments ? Ref::steal(PyUnicode_Format(constants::get(Main::text_outcome_line), arguments.get())) : Ref();
}

// One dropped archive, converted as if it had been chosen and run: the line
// names it and what the conversion showed, or its failure.
Ref convert_dropped(PyObject* path) {
  PyObject* globals = window().globals;
  Ref chosen = Ref::steal(PyList_New(1));
  if (!chosen) {
    return Ref();
  }
  PyList_SET_ITEM(chosen.get(), 0, Py_NewRef(path));
  if (bind(globals, Main::name_file_path, chosen) < 0 || show_chosen_path(globals, path) < 0 ||
      show_message(globals, constants::get(Global::empty_str)) < 0) {
    return Ref();
  }
  Ref converted = call(global(globals, Main::name_change_info_file), {chosen.get()});
  Ref outcome;
  if (converted) {
    outcome = call(attribute(ui_widget(Main::name_textBrowser), Main::name_toPlainText));
  } else if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    return Ref();
  } else {
    outcome = take_failure_report();
  }
  return outcome ? outcome_line(path, outcome.get()) : Ref();
}

Ref dropped_line(PyObject* url) {
  Ref local = call(attribute(Ref::borrow(url), Main::name_isLocalFile));
  int is_local = local ? PyObject_IsTrue(local.get()) : -1;
  if (is_local < 0) {
    return Ref();
  }
  if (is_local) {
    Ref path = call(attribute(Ref::borrow(url), Main::name_toLocalFile));
    return path ? convert_dropped(path.get()) : Ref();
  }
  Ref text = call(attribute(Ref::borrow(url), Main::name_toString));
  return text ? Ref::steal(PyUnicode_Format(constants::get(Main::text_not_a_local_file), text.get())) : Ref();
}

// Job archives dropped on the window are converted one after another; the
// message area gathers one line for each.
int convert_drops(const Ref& event) {
  Ref urls = call(attribute(call(attribute(event, Main::name_mimeData)), Main::name_urls));
  Ref lines = Ref::steal(PyList_New(0));
  Ref iterator = urls ? Ref::steal(PyObject_GetIter(urls.get())) : Ref();
  if (!lines || !iterator) {
    return -1;
  }
  while (Ref url = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref line = dropped_line(url.get());
    Ref text = line && PyList_Append(lines.get(), line.get()) == 0
                   ? Ref::steal(PyUnicode_Join(constants::get(Main::text_line_break), lines.get()))
                   : Ref();
    if (!text || show_message(window().globals, text.get()) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

int accept_urls(const Ref& event) {
  Ref has_urls = call(attribute(call(attribute(event, Main::name_mimeData)), Main::name_hasUrls));
  int accepted = has_urls ? PyObject_IsTrue(has_urls.get()) : -1;
  if (accepted == 1 && effect(call(attribute(event, Main::name_acceptProposedAction))) < 0) {
    return -1;
  }
  return accepted;
}

// 1 when the window's own handling is to be skipped, 0 when it goes on.
int filter_event(const Ref& event) {
  Window& state = window();
  Ref type = call(attribute(event, Global::name_type));
  if (!type) {
    return -1;
  }
  int close = is_event(type, state.close_type);
  if (close != 0) {
    if (close < 0 || state.busy == 0) {
      return close;
    }
    state.close_waits = true;
    return effect(call(attribute(event, Main::name_ignore))) < 0 ? -1 : 1;
  }
  int enter = is_event(type, state.drag_enter_type);
  int move = enter == 0 ? is_event(type, state.drag_move_type) : 0;
  if (enter < 0 || move < 0) {
    return -1;
  }
  if (enter || move) {
    return state.busy > 0 ? 0 : accept_urls(event);
  }
  int drop = is_event(type, state.drop_type);
  if (drop <= 0 || state.busy > 0) {
    return drop < 0 ? -1 : 0;
  }
  if (accept_urls(event) < 0 || convert_drops(event) < 0) {
    return -1;
  }
  return 1;
}

// eventFilter(self, watched, event), as the toolkit calls it.
PyObject* event_filter(PyObject*, PyObject* const* args, Py_ssize_t count) {
  if (count != 3) {
    PyErr_SetString(PyExc_TypeError, "eventFilter(watched, event)");
    return nullptr;
  }
  int handled = filter_event(Ref::borrow(args[2]));
  if (handled < 0) {
    // A failure must not leave the toolkit's call: it would end the process.
    report_failure(window().globals);
    handled = 0;
  }
  return Py_NewRef(handled ? Py_True : Py_False);
}

// The event loop woke for a signal: its handler runs now.
PyObject* wake_for_signal(PyObject*, PyObject*) {
  char drained[64];
  while (read(window().wake_fd, drained, sizeof drained) > 0) {
  }
  if (PyErr_CheckSignals() < 0) {
    report_failure(window().globals);
  }
  Py_RETURN_NONE;
}

// SIGINT's handler, run by the runtime on the window's thread.
PyObject* interrupt(PyObject*, PyObject*) {
  end_on_interrupt(window().globals);
  Py_RETURN_NONE;
}

PyMethodDef event_filter_definition = {
    "eventFilter", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(event_filter)), METH_FASTCALL, nullptr};
PyMethodDef wake_definition = {"wake_for_signal", wake_for_signal, METH_VARARGS, nullptr};
PyMethodDef interrupt_definition = {"interrupt", interrupt, METH_VARARGS, nullptr};

Ref event_type(Main name) {
  return attribute(attribute(attribute(qt_core(), Main::name_QEvent), Main::name_Type), name);
}

int install_event_filter(Window& state) {
  Ref method = Ref::steal(PyCFunction_New(&event_filter_definition, nullptr));
  Ref as_method = method ? Ref::steal(PyInstanceMethod_New(method.get())) : Ref();
  Ref base = attribute(qt_core(), Main::name_QObject);
  Ref bases = base ? Ref::steal(PyTuple_Pack(1, base.get())) : Ref();
  Ref body = Ref::steal(PyDict_New());
  if (!as_method || !bases || !body ||
      PyDict_SetItem(body.get(), constants::get(Main::name_eventFilter), as_method.get()) < 0) {
    return -1;
  }
  Ref events_class = call(Ref::borrow(runtime::kept().builtin_type),
                          {constants::get(Main::name_WindowEvents), bases.get(), body.get()});
  state.events = call(events_class);
  state.close_type = event_type(Main::name_Close);
  state.drag_enter_type = event_type(Main::name_DragEnter);
  state.drag_move_type = event_type(Main::name_DragMove);
  state.drop_type = event_type(Main::name_Drop);
  if (!state.events || !state.close_type || !state.drag_enter_type || !state.drag_move_type || !state.drop_type) {
    return -1;
  }
  Ref main_window = global(state.globals, Main::name_MainWindow);
  if (effect(call(attribute(main_window, Main::name_installEventFilter), {state.events.get()})) < 0) {
    return -1;
  }
  return effect(call(attribute(main_window, Main::name_setAcceptDrops), {Py_True}));
}

int add_progress_indicator(Window& state) {
  state.progress = call(attribute(global(state.globals, Main::name_QtWidgets), Main::name_QProgressBar));
  if (effect(call(attribute(state.progress, Main::name_setObjectName),
                  {constants::get(Main::name_conversionProgress)})) < 0) {
    return -1;
  }
  Ref status_bar = call(attribute(global(state.globals, Main::name_MainWindow), Main::name_statusBar));
  if (effect(call(attribute(status_bar, Main::name_addPermanentWidget), {state.progress.get()})) < 0 ||
      effect(call(attribute(state.progress, Main::name_hide))) < 0) {
    return -1;
  }
  state.process_events = attribute(attribute(qt_core(), Main::name_QCoreApplication), Main::name_processEvents);
  state.paint_and_timers_only =
      attribute(attribute(attribute(qt_core(), Main::name_QEventLoop), Main::name_ProcessEventsFlag),
                Main::name_ExcludeUserInputEvents);
  if (!state.process_events || !state.paint_and_timers_only) {
    return -1;
  }
  set_progress_report(show_progress);
  return 0;
}

int show_paths_as_plain_text() {
  Ref plain = attribute(attribute(attribute(qt_core(), Main::name_Qt), Main::name_TextFormat), Main::name_PlainText);
  if (!plain) {
    return -1;
  }
  return effect(call(attribute(ui_widget(Main::name_label), Main::name_setTextFormat), {plain.get()}));
}

// The runtime's handler of SIGINT runs only when the runtime gets its turn;
// in the idle event loop it never would. The signal's wake-up byte lets the
// loop give it that turn.
int handle_ctrl_c(Window& state) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  state.wake_fd = fds[0];
  Ref signal = Ref::steal(PyImport_Import(constants::get(Main::name_signal)));
  Ref write_end = Ref::steal(PyLong_FromLong(fds[1]));
  if (effect(call(attribute(signal, Main::name_set_wakeup_fd), {write_end.get()})) < 0) {
    return -1;
  }
  Ref notifier_class = attribute(qt_core(), Main::name_QSocketNotifier);
  Ref read_type = attribute(attribute(notifier_class, Main::name_Type), Main::name_Read);
  Ref read_end = Ref::steal(PyLong_FromLong(fds[0]));
  state.wake_notifier = call(notifier_class, {read_end.get(), read_type.get()});
  Ref wake = Ref::steal(PyCFunction_New(&wake_definition, nullptr));
  if (effect(call(attribute(attribute(state.wake_notifier, Main::name_activated), Main::name_connect), {wake.get()})) <
      0) {
    return -1;
  }
  Ref handler = Ref::steal(PyCFunction_New(&interrupt_definition, nullptr));
  Ref sigint = attribute(signal, Main::name_SIGINT);
  return effect(call(attribute(signal, Main::name_signal), {sigint.get(), handler.get()}));
}

}  // namespace

int prepare_window(PyObject* globals) {
  Window& state = window();
  state.globals = globals;
  if (show_paths_as_plain_text() < 0 || add_progress_indicator(state) < 0 || install_event_filter(state) < 0) {
    return -1;
  }
  return handle_ctrl_c(state);
}

BusyWindow::BusyWindow() {
  Window& state = window();
  if (state.globals != nullptr && state.busy++ == 0) {
    report_unraisable(set_buttons_enabled(false));
  }
}

BusyWindow::~BusyWindow() {
  Window& state = window();
  if (state.globals == nullptr) {
    return;
  }
  refs::ErrorScope failure;
  if (--state.busy == 0) {
    state.dialog.reset();
    report_unraisable(become_idle());
  }
}

void BusyWindow::set_dialog(PyObject* dialog) { window().dialog = Ref::borrow(dialog); }

int show_chosen_path(PyObject* globals, PyObject* path) {
  Ref label = attribute(global(globals, Main::name_ui), Main::name_label);
  Ref tip = path != nullptr ? Ref::borrow(path) : Ref::borrow(constants::get(Global::empty_str));
  Ref shown = path != nullptr ? Ref::steal(PyObject_GetItem(path, constants::get(Main::slice_last_55))) : tip;
  if (!label || !shown || effect(call(attribute(label, Main::name_setText), {shown.get()})) < 0) {
    return -1;
  }
  return effect(call(attribute(label, Main::name_setToolTip), {tip.get()}));
}

void end_on_interrupt(PyObject* globals) {
  Window& state = window();
  state.interrupted = true;
  if (state.dialog) {
    // The dialog's own loop ends; the window's follows when it is idle.
    report_unraisable(effect(call(attribute(state.dialog, Main::name_reject))));
    return;
  }
  if (state.busy == 0 && globals != nullptr) {
    report_unraisable(exit_event_loop(globals));
  }
}

}  // namespace app
