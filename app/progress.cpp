/*
 * Passes reports to the one registered view, held by a pointer that does not own it.
 */
#include "app/progress.h"

namespace app {

namespace {

ConversionView* current_view = nullptr;

}  // namespace

void set_conversion_view(ConversionView* view) { current_view = view; }

int report_progress(std::size_t done, std::size_t total) {
  return current_view != nullptr ? current_view->take_turn(done, total) : 0;
}

void report_step(Step step) {
  if (current_view != nullptr) {
    current_view->show_step(step);
  }
}

WatchedWork::WatchedWork(Cancellation& work) {
  if (current_view != nullptr) {
    current_view->watch(&work);
  }
}

// Resets the watch to null, not to an earlier one, so these objects must not be nested.
WatchedWork::~WatchedWork() {
  if (current_view != nullptr) {
    current_view->watch(nullptr);
  }
}

}  // namespace app
