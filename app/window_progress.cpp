#include "app/window_progress.h"

// The runtime's headers come first: Qt's keywords are off for this target,
// so that nothing of Qt renames what the runtime declares.
#include "app/outcome_view.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>

namespace app {

namespace {

using constants::Main;

// Counts of bytes pass what the bar holds: it shows tenths of a percent.
constexpr int progress_steps = 1000;

Main step_text(Step step) {
  switch (step) {
    case Step::copying_members: return Main::text_step_copying;
    case Step::writing_to_disk: return Main::text_step_writing;
    case Step::replacing_archive: break;
  }
  return Main::text_step_replacing;
}

}  // namespace

void WindowProgress::add_to(QMainWindow* window) {
  window_ = window;
  bar_ = new QProgressBar(window->statusBar());
  bar_->setObjectName(qt_text(Main::name_conversionProgress));
  window->statusBar()->addPermanentWidget(bar_);
  bar_->hide();
}

void WindowProgress::show_count(std::size_t done, std::size_t total) {
  if (total == 0) {
    return;
  }
  bar_->setRange(0, progress_steps);
  bar_->setValue(static_cast<int>(static_cast<unsigned long long>(done) * progress_steps / total));
  bar_->show();
}

void WindowProgress::show_step(Step step) {
  window_->statusBar()->showMessage(qt_text(step_text(step)));
  past_exchange_ = past_exchange_ || step == Step::replacing_archive;
  if (step == Step::writing_to_disk) {
    // No count to show: the bar says only that the work goes on.
    bar_->setRange(0, 0);
    bar_->show();
  }
}

void WindowProgress::clear() {
  past_exchange_ = false;
  bar_->hide();
  window_->statusBar()->clearMessage();
}

}  // namespace app
