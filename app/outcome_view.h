// The one place where the outcome of a conversion becomes what the user
// reads: the message area, or the line of the archive in hand when archives
// are converted one after another (a drop, the command line, a drop during a
// run), with the list's summary. Whoever tops a conversion hands its outcome
// here; nothing else writes an outcome, and nothing reads the window to learn
// one.
#pragma once

#include <Python.h>

#include <QString>

#include "app/drop_queue.h"
#include "app/handler_guard.h"
#include "app/outcome.h"

class QTextBrowser;

namespace app {

// A text of the runtime as Qt shows it: decoded as file names are, so that a
// path that is not valid UTF-8 shows as the file manager shows it.
QString qt_text(PyObject* text);
QString qt_text(constants::Main slot);

class OutcomeView {
 public:
  // Without a window (before the window is prepared): the message area only,
  // through the form's textBrowser.
  OutcomeView() = default;
  OutcomeView(QTextBrowser* messages, DropQueue* queue) : messages_(messages), queue_(queue) {}

  // Each 0, or -1 with an exception set.
  int show(PyObject* globals, const Outcome& outcome);
  int show_failure(PyObject* globals, const FailureReport& report);
  // The run converts `path` (a str): the message area names it, and the
  // run's line in a list of drops will.
  int show_converting(PyObject* globals, PyObject* path);
  // Ctrl+C or a close ended the conversion in hand.
  void show_interrupted();

  // The run under way, if any, as the user reads its path (file-system
  // bytes); empty when no run converts.
  const std::string& run_in_hand() const { return run_in_hand_; }
  // The work in hand has ended. A run's line in the list still takes the
  // outcome the run tells after its work (a description without an entry
  // the conversion removes is told once the archive is let go).
  void work_ended();
  // Before the list goes on: a run that told no outcome (file_path bound to
  // something the conversion shows nothing for) is refused without words.
  void settle_run();

  // The whole list: a line per archive, those not converted marked, the
  // summary once none is left (or `closing` while the window closes); the
  // view follows the line of the archive in hand.
  void show_lines(const QString& closing);
  // A drop's line below what the message area holds: the work in hand
  // keeps it.
  void append_line(const DropQueue::Entry& entry);

 private:
  // The entry converting in the list, which takes the next outcome; null
  // when the outcome is the message area's.
  DropQueue::Entry* listed() const;
  int show_listed(PyObject* globals, DropQueue::State state, PyObject* first, PyObject* second);
  QString line_of(const DropQueue::Entry& entry) const;
  QString summary() const;

  QTextBrowser* messages_ = nullptr;  // the form's, which the window owns
  DropQueue* queue_ = nullptr;
  std::string run_in_hand_;
  QString closing_;
};

// The view of the program's window (one without a window before the window
// is prepared).
OutcomeView& outcome_view();

}  // namespace app
