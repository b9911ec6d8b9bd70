/*
 * Puts outcomes into words and shows them in the message area. While a queue entry is converting,
 * an outcome is stored in that entry and the whole list is redrawn; otherwise it goes to
 * show_outcome. The path of the running conversion is kept from show_converting until an outcome,
 * an interruption or the end of the work clears it. Text from Python reaches Qt through qt_text,
 * and the queue keeps its texts as UTF-8.
 */
#include "app/outcome_view.h"

// The runtime's headers come first: Qt's keywords are off for this target,
// so that nothing of Qt renames what the runtime declares.
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

#include "app/message_area.h"
#include "app/statements.h"

namespace app {

namespace {

using constants::Main;

Ref number(std::size_t value) { return Ref::steal(PyLong_FromSize_t(value)); }

// Why some members went unchecked: "encrypted", "Deflate64", "compression
// method 97", with their count before it when there are several reasons.
Ref unchecked_reason(const archive::Unchecked& unchecked, bool counted) {
  constexpr std::uint16_t deflate64 = 9;
  Ref reason;
  switch (unchecked.reason) {
    case archive::Unchecked::Reason::encrypted:
      reason = Ref::borrow(constants::get(Main::text_unchecked_encrypted));
      break;
    case archive::Unchecked::Reason::dictionary:
      reason = Ref::borrow(constants::get(Main::text_unchecked_dictionary));
      break;
    case archive::Unchecked::Reason::method:
      reason = unchecked.method == deflate64 ? Ref::borrow(constants::get(Main::text_unchecked_deflate64))
                                             : formatted(Main::text_unchecked_method, {number(unchecked.method).get()});
      break;
  }
  if (!reason || !counted) {
    return reason;
  }
  return formatted(Main::text_counted_reason, {number(unchecked.members).get(), reason.get()});
}

// "2 members could not be checked (encrypted) and were copied as they are";
// null (no exception set) when every member was checked.
Ref unchecked_text(const archive::CopyOutcome& copied) {
  std::size_t count = copied.unchecked_members();
  if (count == 0) {
    return Ref();
  }
  Ref reasons = Ref::steal(PyList_New(0));
  for (const archive::Unchecked& unchecked : copied.unchecked) {
    // With a single kind of reason the sentence's own count is enough. With two, say 2 encrypted
    // and 1 of another kind, each reason carries its own count.
    Ref reason = unchecked_reason(unchecked, copied.unchecked.size() > 1);
    // A list that could not be made is caught here too, on the first pass.
    if (!reasons || !reason || PyList_Append(reasons.get(), reason.get()) < 0) {
      return Ref();
    }
  }
  Ref joined = Ref::steal(PyUnicode_Join(constants::get(Main::text_list_separator), reasons.get()));
  Main form = count == 1 ? Main::text_one_member_unchecked : Main::text_members_unchecked;
  return joined ? formatted(form, {number(count).get(), joined.get()}) : Ref();
}

// An outcome's lines: the first, and the second where there is more to say
// (null when there is not). -1 with an exception set when they cannot be made.
int lines_of(const Outcome& outcome, Ref& first, Ref& second) {
  if (outcome.kind == Outcome::Kind::converted) {
    first = Ref::borrow(constants::get(Main::text_saved_successfully));
    second = unchecked_text(outcome.copied);
    // A null second line has two meanings, nothing to say or a failure, and the count of unchecked
    // members tells them apart.
    return second || outcome.copied.unchecked_members() == 0 ? 0 : -1;
  }
  first = outcome.refusal.first.words();
  second = outcome.refusal.second ? outcome.refusal.second->words() : Ref();
  // Here the refusal itself decides: a null second line is an error only when the refusal has a
  // second reason.
  return first && (second || !outcome.refusal.second) ? 0 : -1;
}

QString text_of(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

// Goes through the file system's encoding, so that a path holding bytes Python could not decode
// still gets across. A text that cannot be encoded is reported, which clears its exception, and
// comes back empty, so callers have no failure to check.
QString qt_text(PyObject* text) {
  Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(text));
  if (!encoded) {
    PyErr_WriteUnraisable(text);
    return QString();
  }
  return QFile::decodeName(QByteArray(PyBytes_AS_STRING(encoded.get()), PyBytes_GET_SIZE(encoded.get())));
}

QString qt_text(Main slot) { return qt_text(constants::get(slot)); }

// Null without a queue as well as when no entry is converting, so a caller that gets an entry may
// use queue_ without a check of its own.
DropQueue::Entry* OutcomeView::listed() const { return queue_ != nullptr ? queue_->converting() : nullptr; }

// Finishing the entry ends its converting state, so everything that belongs to it is gathered
// first. On this path the result is 0; only show_outcome can report a failure.
int OutcomeView::show_listed(PyObject* globals, DropQueue::State state, PyObject* first, PyObject* second) {
  if (listed() == nullptr) {
    return show_outcome(globals, first, second);
  }
  QString outcome = qt_text(first);
  if (second != nullptr) {
    outcome += QLatin1Char('\n') + qt_text(second);
  }
  // A line each: the lines of the outcome, one after another.
  outcome.replace(QLatin1Char('\n'), QLatin1String("; "));
  queue_->finish(state, outcome.toStdString());
  // The closing text of the previous drawing is used again, as an outcome does not change it.
  show_lines(closing_);
  return 0;
}

// The lines are made before anything changes: on -1 the path in hand and the queue entry are as
// they were, with the exception set.
int OutcomeView::show(PyObject* globals, const Outcome& outcome) {
  Ref first;
  Ref second;
  if (lines_of(outcome, first, second) < 0) {
    return -1;
  }
  run_in_hand_.clear();
  DropQueue::State state =
      outcome.kind == Outcome::Kind::converted ? DropQueue::State::converted : DropQueue::State::refused;
  return show_listed(globals, state, first.get(), second.get());
}

int OutcomeView::show_failure(PyObject* globals, const FailureReport& report) {
  run_in_hand_.clear();
  return show_listed(globals, DropQueue::State::failed, report.first.get(), report.second.get());
}

int OutcomeView::show_converting(PyObject* globals, PyObject* path) {
  Ref text = formatted(Main::text_converting, {path});
  if (!text || show_message(globals, text.get()) < 0) {
    return -1;
  }
  // Set only once the message is up, so a failure above leaves the earlier value.
  run_in_hand_ = qt_text(path).toStdString();
  return 0;
}

// The entry ends without an outcome text, and the list is not redrawn here.
void OutcomeView::show_interrupted() {
  run_in_hand_.clear();
  if (listed() != nullptr) {
    queue_->finish(DropQueue::State::not_converted);
  }
}

void OutcomeView::work_ended() { run_in_hand_.clear(); }

// Does nothing when the entry has already been finished by show_listed or show_interrupted; one
// still converting is closed as refused, without a text.
void OutcomeView::settle_run() {
  if (listed() != nullptr) {
    queue_->finish(DropQueue::State::refused);
  }
}

QString OutcomeView::line_of(const DropQueue::Entry& entry) const {
  QString shown = text_of(entry.shown);
  QString outcome = text_of(entry.outcome);
  switch (entry.state) {
    case DropQueue::State::queued: return qt_text(Main::text_drop_queued).arg(shown);
    case DropQueue::State::converting: return qt_text(Main::text_drop_converting).arg(shown);
    // Both values go in with one call: with chained calls, a "%2" inside a file name would be
    // taken for the outcome's place.
    case DropQueue::State::converted: return qt_text(Main::text_drop_converted).arg(shown, outcome);
    case DropQueue::State::refused: return qt_text(Main::text_drop_refused).arg(shown, outcome);
    case DropQueue::State::failed: return qt_text(Main::text_drop_failed).arg(shown, outcome);
    case DropQueue::State::not_converted: break;
  }
  return qt_text(Main::text_drop_not_converted).arg(shown);
}

// For 5 entries with 3 converted, 1 refused and 1 failed, the first part takes 3 and 5, then the
// refused and failed parts follow with 1 each. A state that no entry is in adds nothing.
QString OutcomeView::summary() const {
  using State = DropQueue::State;
  QString summary = qt_text(Main::text_drops_converted).arg(queue_->count(State::converted)).arg(queue_->size());
  const std::pair<State, Main> parts[] = {{State::refused, Main::text_drops_refused},
                                          {State::failed, Main::text_drops_failed},
                                          {State::not_converted, Main::text_drops_not_converted}};
  for (const auto& [state, text] : parts) {
    if (queue_->count(state) > 0) {
      summary += qt_text(text).arg(queue_->count(state));
    }
  }
  return summary;
}

// Rebuilds the whole area from the queue, one text block per entry, so an entry's index is also
// its block number. That is what lets newest_begun() pick the block to scroll to, and a line break
// inside an entry's text would shift the numbers after it.
void OutcomeView::show_lines(const QString& closing) {
  closing_ = closing;
  messages_->clear();
  QTextCursor cursor(messages_->document());
  QTextCharFormat plain;
  QTextCharFormat marked;
  marked.setForeground(Qt::darkRed);
  int newest = static_cast<int>(queue_->newest_begun());
  bool first = true;
  for (const DropQueue::Entry& entry : queue_->entries()) {
    // A cleared document already has one empty block, which the first entry fills; a block
    // inserted before it would put the numbering off by one.
    if (!first) {
      cursor.insertBlock();
    }
    first = false;
    cursor.insertText(line_of(entry), went_wrong(entry.state) ? marked : plain);
  }
  bool left = queue_->left();
  // The last line is the summary once no entry is left, or the closing text when the queue is
  // closing with entries left. In between no line is added and the newest begun entry stays in
  // view.
  if (!left || queue_->closing()) {
    cursor.insertBlock();
    cursor.insertText(left ? closing : summary(), plain);
    newest = cursor.blockNumber();
  }
  QTextCursor shown(messages_->document()->findBlockByNumber(newest));
  // The text was inserted through a separate cursor, so the widget's own has to be moved before
  // ensureCursorVisible can scroll to the right block.
  messages_->setTextCursor(shown);
  messages_->ensureCursorVisible();
  // Three entries fill blocks 0 to 2 and a closing line is block 3 of 4, so 3 == 4 - 1 and the
  // area scrolls fully down.
  if (newest == messages_->document()->blockCount() - 1) {
    // The last line down to the area's bottom margin.
    messages_->verticalScrollBar()->setValue(messages_->verticalScrollBar()->maximum());
  }
}

// Adds a single paragraph after the lines already shown, without the rebuild, the marking colour
// or the closing line of show_lines.
void OutcomeView::append_line(const DropQueue::Entry& entry) { messages_->append(line_of(entry)); }

}  // namespace app
