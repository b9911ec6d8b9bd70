#include "app/window.h"

// The runtime's headers come first: Qt's keywords are off for this target,
// so that nothing of Qt renames what the runtime declares.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/drop_queue.h"
#include "app/handler_guard.h"
#include "app/message_area.h"
#include "app/open_dialog.h"
#include "app/outcome_view.h"
#include "app/progress.h"
#include "app/runtime_lock.h"
#include "app/signal_wake.h"
#include "app/statements.h"
#include "app/window_progress.h"
#include "platform/file_io.h"
#include "refs/errors.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// A local file's path in the file system's bytes.
std::string file_bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The widget a PyQt6 object wraps. Every widget has QObject as its first
// base, so the wrapped address is the QObject's, whatever the widget's class.
template <typename Widget>
Widget* native(const Ref& unwrap, const Ref& object) {
  Ref address = call(unwrap, {object.get()});
  void* pointer = address ? PyLong_AsVoidPtr(address.get()) : nullptr;
  if (pointer == nullptr) {
    return nullptr;
  }
  Widget* widget = qobject_cast<Widget*>(static_cast<QObject*>(pointer));
  if (widget == nullptr) {
    PyErr_Format(PyExc_TypeError, "the form's %R is not a %s", object.get(), Widget::staticMetaObject.className());
  }
  return widget;
}

struct Widgets {
  QMainWindow* window = nullptr;
  QLabel* label = nullptr;
  QTextBrowser* messages = nullptr;
  QPushButton* browse = nullptr;
  QPushButton* run = nullptr;
  QPushButton* finish = nullptr;
};

// A form without one of the buttons fails where the module body connects
// it, at that statement's line; until then the window does without it.
QPushButton* button_of(const Ref& unwrap, const Ref& ui, Main name) {
  Ref button = attribute(ui, name);
  if (!button && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return nullptr;
  }
  return button ? native<QPushButton>(unwrap, button) : nullptr;
}

int find_widgets(PyObject* globals, Widgets& widgets) {
  Ref sip = Ref::steal(PyImport_Import(constants::get(Main::name_PyQt6_sip)));
  Ref unwrap = attribute(sip, Main::name_unwrapinstance);
  Ref ui = global(globals, Main::name_ui);
  if (!unwrap || !ui) {
    return -1;
  }
  widgets.window = native<QMainWindow>(unwrap, global(globals, Main::name_MainWindow));
  widgets.label = widgets.window ? native<QLabel>(unwrap, attribute(ui, Main::name_label)) : nullptr;
  widgets.messages = widgets.label ? native<QTextBrowser>(unwrap, attribute(ui, Main::name_textBrowser)) : nullptr;
  if (widgets.messages == nullptr) {
    return -1;
  }
  widgets.browse = button_of(unwrap, ui, Main::name_pushButton);
  widgets.run = PyErr_Occurred() ? nullptr : button_of(unwrap, ui, Main::name_pushButton_2);
  widgets.finish = PyErr_Occurred() ? nullptr : button_of(unwrap, ui, Main::name_pushButton_3);
  return PyErr_Occurred() ? -1 : 0;
}

class WindowController final : public QObject, public ConversionView {
 public:
  WindowController(PyObject* globals, const Widgets& widgets);

  int start();

  // One named handler per event of the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

  int take_turn(std::size_t done, std::size_t total) override;
  void show_step(Step step) override { progress_.show_step(step); }
  void watch(Cancellation* work) override { work_ = work; }

  void begin_work();
  void end_work();
  void set_dialog(PyObject* dialog) { dialog_.set(dialog); }
  int make_transient(PyObject* dialog) { return dialog_.make_transient(dialog, widgets_.window->winId()); }
  int show_path(PyObject* path);
  void on_interrupt();
  void on_work_interrupted();
  int queue_command_line();
  OutcomeView& view() { return view_; }

 private:
  bool on_close(QCloseEvent* event);
  bool on_drag(QDragMoveEvent* event);
  bool on_drop(QDropEvent* event);
  bool on_key(QPushButton* button, QKeyEvent* event);
  void on_activated();
  void on_label_resized();

  void queue(std::string path, const QString& shown);
  void convert_queued_soon();
  void convert_queued();
  int convert(DropQueue::Entry& entry);
  int refuse_missing(const DropQueue::Entry& entry, PyObject* path);
  void show_drops() { view_.show_lines(closing_text()); }
  QString closing_text() const;
  void become_idle();
  void focus_next_step();
  void set_buttons_enabled(bool enabled);
  std::vector<QPushButton*> buttons() const;

  PyObject* globals_;  // the module's, kept by the module itself
  Widgets widgets_;
  WindowProgress progress_;
  SignalWake wake_;
  int busy_ = 0;
  bool close_waits_ = false;
  // The close asked the conversion in hand to stop: its next turn raises,
  // and so would any after it.
  bool close_cancels_ = false;
  bool interrupted_ = false;
  bool converting_drops_ = false;
  OpenDialog dialog_;
  Cancellation* work_ = nullptr;
  QString chosen_;
  DropQueue drops_;
  OutcomeView view_;
};

// Never destroyed: it holds runtime objects, and the window it watches lives
// as long as the process.
WindowController* controller = nullptr;

WindowController::WindowController(PyObject* globals, const Widgets& widgets)
    : globals_(globals), widgets_(widgets), wake_(globals), view_(widgets.messages, &drops_) {}

int WindowController::start() {
  QMainWindow* window = widgets_.window;
  progress_.add_to(window);

  widgets_.label->setTextFormat(Qt::PlainText);
  // The label elides the path to whatever width it has: its text must not
  // hold the window at the path's full width.
  widgets_.label->setMinimumWidth(widgets_.label->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 8);
  // The message area is read, and copied from with a click; Tab passes it by.
  widgets_.messages->setFocusPolicy(Qt::ClickFocus);
  widgets_.messages->setAcceptDrops(false);
  widgets_.messages->viewport()->setAcceptDrops(false);

  window->setAcceptDrops(true);
  window->installEventFilter(this);
  widgets_.label->installEventFilter(this);
  for (QPushButton* button : buttons()) {
    button->installEventFilter(this);
  }
  return wake_.start();
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widgets_.window) {
    switch (event->type()) {
      case QEvent::Close: return on_close(static_cast<QCloseEvent*>(event));
      case QEvent::DragEnter:
      case QEvent::DragMove: return on_drag(static_cast<QDragMoveEvent*>(event));
      case QEvent::Drop: return on_drop(static_cast<QDropEvent*>(event));
      case QEvent::WindowActivate: on_activated(); return false;
      default: return false;
    }
  }
  if (watched == widgets_.label) {
    if (event->type() == QEvent::Resize) {
      on_label_resized();
    }
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    return on_key(static_cast<QPushButton*>(watched), static_cast<QKeyEvent*>(event));
  }
  return false;
}

// A close during a conversion cancels it, unless it has reached the exchange
// of the archives: then the close waits for it. Either way the window closes
// once the work has ended, and the archives still in line are not converted.
// A close while the file dialog is open waits for the dialog.
bool WindowController::on_close(QCloseEvent* event) {
  if (busy_ == 0) {
    return false;
  }
  HoldingRuntime runtime;
  event->ignore();
  if (close_waits_) {
    return true;
  }
  close_waits_ = true;
  // Once the conversion in hand has reached the exchange of the archives,
  // which nothing stops, the close waits for it.
  close_cancels_ = !dialog_.open() && !progress_.past_exchange();
  if (close_cancels_ && work_ != nullptr) {
    work_->cancel();
  }
  drops_.close();
  if (converting_drops_) {
    show_drops();
  } else if (!dialog_.open()) {
    widgets_.messages->append(closing_text());
  }
  return true;
}

// Dropped files are copied from, never moved: a drag source may take a move
// as leave to delete the original. Whether the window takes the drag or the
// drop (a drag move is a drop event still under way).
static bool accept_as_copy(QDropEvent* event) {
  if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
    return false;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

bool WindowController::on_drag(QDragMoveEvent* event) { return accept_as_copy(event); }

bool WindowController::on_drop(QDropEvent* event) {
  if (!accept_as_copy(event)) {
    return false;
  }
  HoldingRuntime runtime;
  for (const QUrl& url : event->mimeData()->urls()) {
    bool local = url.isLocalFile();
    queue(local ? file_bytes(url.toLocalFile()) : std::string(), local ? url.toLocalFile() : url.toString());
  }
  return true;
}

// Enter and Return press the focused button, as Space does.
bool WindowController::on_key(QPushButton* button, QKeyEvent* event) {
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button->isEnabled()) {
    return false;
  }
  button->click();
  return true;
}

void WindowController::on_activated() {
  if (dialog_.open()) {
    HoldingRuntime runtime;
    dialog_.raise();
  }
}

void WindowController::on_label_resized() {
  QLabel* label = widgets_.label;
  // Inside the frame, less the indent the label keeps from it.
  int width =
      label->contentsRect().width() - 2 * label->margin() - label->fontMetrics().horizontalAdvance(QLatin1Char('x'));
  label->setText(label->fontMetrics().elidedText(chosen_, Qt::ElideMiddle, width));
}

// The copy's progress, and the window's events meanwhile, user input
// included: its buttons are disabled, and a drop is only noted. Ctrl+C, or a
// close that cancels, ends the conversion here, as an interrupt.
int WindowController::take_turn(std::size_t done, std::size_t total) {
  if (interrupted_ || close_cancels_) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return -1;
  }
  progress_.show_count(done, total);
  QCoreApplication::processEvents();
  if (interrupted_ || close_cancels_) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return -1;
  }
  return 0;
}

std::vector<QPushButton*> WindowController::buttons() const {
  std::vector<QPushButton*> present;
  for (QPushButton* button : {widgets_.browse, widgets_.run, widgets_.finish}) {
    if (button != nullptr) {
      present.push_back(button);
    }
  }
  return present;
}

void WindowController::set_buttons_enabled(bool enabled) {
  for (QPushButton* button : buttons()) {
    button->setEnabled(enabled);
  }
}

// Each conversion begins and ends a stretch of work of its own, so that the
// next one can be cancelled again.
void WindowController::begin_work() {
  progress_.forget_exchange();
  if (busy_++ == 0) {
    set_buttons_enabled(false);
  }
}

void WindowController::end_work() {
  progress_.forget_exchange();
  if (--busy_ == 0) {
    view_.work_ended();
    dialog_.clear();
    become_idle();
  }
}

// The next step is run once an archive is chosen, browse before.
void WindowController::focus_next_step() {
  PyObject* chosen = PyDict_GetItemWithError(globals_, constants::get(Main::name_file_path));
  if (chosen == nullptr && PyErr_Occurred()) {
    PyErr_WriteUnraisable(nullptr);
  }
  QPushButton* next = no_archive_chosen(chosen) ? widgets_.browse : widgets_.run;
  if (next != nullptr) {
    next->setFocus(Qt::OtherFocusReason);
  }
}

// The window goes idle: what waited for the work to end happens now.
void WindowController::become_idle() {
  set_buttons_enabled(true);
  progress_.clear();
  focus_next_step();
  if (interrupted_) {
    QCoreApplication::exit(130);
    return;
  }
  if (close_waits_) {
    // close_cancels_ stays: the interrupt that the cancellation raised may
    // reach a button's guard after the work has ended.
    close_waits_ = false;
    widgets_.window->close();
    return;
  }
  if (drops_.left()) {
    convert_queued_soon();
  }
}

void WindowController::on_interrupt() {
  interrupted_ = true;
  if (dialog_.open()) {
    // The dialog's own loop ends; the window's follows when it is idle.
    dialog_.reject();
    return;
  }
  if (busy_ == 0) {
    QCoreApplication::exit(130);
    return;
  }
  if (work_ != nullptr) {
    work_->cancel();
  }
}

// The work in hand ended with an interrupt: the close's own cancellation,
// after which the window closes once it is idle, or Ctrl+C's.
void WindowController::on_work_interrupted() {
  if (close_cancels_ && !interrupted_) {
    return;
  }
  on_interrupt();
}

int WindowController::show_path(PyObject* path) {
  chosen_ = qt_text(path);
  widgets_.label->setToolTip(chosen_);
  on_label_resized();
  return 0;
}

// A drop during a run follows the run's line: the run's outcome stays in
// view, and the summary counts it.
void WindowController::queue(std::string path, const QString& shown) {
  if (!converting_drops_ && busy_ > 0 && !view_.run_in_hand().empty() && drops_.converting() == nullptr) {
    drops_.add_run(view_.run_in_hand());
  }
  drops_.add(std::move(path), shown.toStdString(), qt_text(Main::text_not_a_local_file).toStdString());
  if (converting_drops_) {
    show_drops();
  } else if (busy_ > 0) {
    // The work in hand keeps the message area; the line tells the drop is
    // not lost.
    view_.append_line(drops_.entries().back());
  } else {
    convert_queued_soon();
  }
}

// From the event loop, outside the event that brought the drop: a conversion
// runs for a long time, and the drop's sender waits for its answer.
void WindowController::convert_queued_soon() {
  QTimer::singleShot(0, this, [this] {
    HoldingRuntime runtime;
    convert_queued();
  });
}

void WindowController::convert_queued() {
  if (converting_drops_ || busy_ > 0) {
    return;  // converted once the work in hand is done
  }
  view_.settle_run();
  converting_drops_ = true;
  begin_work();
  show_drops();
  while (!interrupted_) {
    DropQueue::Entry* entry = drops_.next();
    if (entry == nullptr) {
      break;
    }
    if (convert(*entry) < 0) {
      // Not even the failure could be told: the console has it.
      PyErr_WriteUnraisable(nullptr);
      drops_.finish(DropQueue::State::failed);
    }
    show_drops();
  }
  converting_drops_ = false;
  end_work();
}

// A path that names no file is refused as the file dialog refuses it, and
// does not become the choice. 1 when there is a file, 0 when the refusal is
// told, -1 with an exception set.
int WindowController::refuse_missing(const DropQueue::Entry& entry, PyObject* path) {
  // The same check as the dialog's.
  if (platform::path_exists(entry.path)) {
    return 1;
  }
  Ref refusal = Reason::of(Main::text_chosen_file_missing, {path}).words();
  if (!refusal) {
    return -1;
  }
  drops_.finish(DropQueue::State::refused, qt_text(refusal.get()).toStdString());
  return 0;
}

// One dropped archive, converted as if it had been chosen and run: its
// outcome comes to the view, which gives it the archive's line.
int WindowController::convert(DropQueue::Entry& entry) {
  Ref path = file_system_text(entry.path);
  if (!path) {
    return -1;
  }
  int there = refuse_missing(entry, path.get());
  if (there <= 0) {
    return there;
  }
  Ref chosen = Ref::steal(PyList_New(1));
  if (!chosen) {
    return -1;
  }
  PyList_SET_ITEM(chosen.get(), 0, path.new_ref());
  if (bind(globals_, Main::name_file_path, chosen) < 0 || show_path(path.get()) < 0) {
    return -1;
  }
  show_drops();
  Ref converted = call(global(globals_, Main::name_change_info_file), {chosen.get()});
  if (converted) {
    // A conversion bound to the name that told no outcome.
    drops_.finish(DropQueue::State::refused);
    return 0;
  }
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    drops_.finish(DropQueue::State::not_converted);
    on_work_interrupted();
    return 0;
  }
  FailureReport report = take_failure_report(globals_);
  return report.first ? view_.show_failure(globals_, report) : -1;
}

QString WindowController::closing_text() const {
  return qt_text(close_cancels_ ? Main::text_closing_cancels : Main::text_closing_when_done);
}

int WindowController::queue_command_line() {
  std::vector<std::string> paths;
  if (command_line_archives(globals_, paths) < 0) {
    return -1;
  }
  for (std::string& path : paths) {
    QString shown = QFile::decodeName(QByteArray::fromStdString(path));
    queue(std::move(path), shown);
  }
  return 0;
}

// SIGINT's handler, run by the runtime on the window's thread.
PyObject* interrupt(PyObject*, PyObject*) {
  if (controller != nullptr) {
    controller->on_interrupt();
  }
  Py_RETURN_NONE;
}

PyMethodDef interrupt_definition = {"interrupt", interrupt, METH_VARARGS, nullptr};

int handle_ctrl_c() {
  Ref signal = Ref::steal(PyImport_Import(constants::get(Main::name_signal)));
  Ref handler = Ref::steal(PyCFunction_New(&interrupt_definition, nullptr));
  Ref sigint = attribute(signal, Main::name_SIGINT);
  return effect(call(attribute(signal, Main::name_signal), {sigint.get(), handler.get()}));
}

}  // namespace

int prepare_window(PyObject* globals) {
  Widgets widgets;
  if (find_widgets(globals, widgets) < 0) {
    return -1;
  }
  controller = new WindowController(globals, widgets);
  if (controller->start() < 0 || handle_ctrl_c() < 0) {
    return -1;
  }
  return controller->queue_command_line();
}

BusyWindow::BusyWindow() {
  if (controller != nullptr) {
    controller->begin_work();
  }
}

BusyWindow::~BusyWindow() {
  if (controller != nullptr) {
    refs::ErrorScope failure;
    controller->end_work();
  }
}

void BusyWindow::set_dialog(PyObject* dialog) {
  if (controller != nullptr) {
    controller->set_dialog(dialog);
  }
}

bool no_archive_chosen(PyObject* paths) {
  return paths == nullptr || (PyList_Check(paths) && PyList_GET_SIZE(paths) == 0);
}

int show_chosen_path(PyObject* path) { return controller != nullptr ? controller->show_path(path) : 0; }

int make_transient_for_window(PyObject* dialog) {
  return controller != nullptr ? controller->make_transient(dialog) : 0;
}

OutcomeView& outcome_view() {
  static OutcomeView* windowless = new OutcomeView;
  return controller != nullptr ? controller->view() : *windowless;
}

ConversionView* window_conversion_view() { return controller; }

void end_on_interrupt() {
  if (controller != nullptr) {
    controller->view().show_interrupted();
    controller->on_work_interrupted();
  }
}

}  // namespace app
