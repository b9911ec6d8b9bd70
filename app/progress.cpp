#include "app/progress.h"

namespace app {

int report_progress(std::size_t done, std::size_t total) {
  ConversionView* current_view = window_conversion_view();
  return current_view != nullptr ? current_view->take_turn(done, total) : 0;
}

void report_step(Step step) {
  ConversionView* current_view = window_conversion_view();
  if (current_view != nullptr) {
    current_view->show_step(step);
  }
}

WatchedWork::WatchedWork(Cancellation& work) {
  ConversionView* current_view = window_conversion_view();
  if (current_view != nullptr) {
    current_view->watch(&work);
  }
}

WatchedWork::~WatchedWork() {
  ConversionView* current_view = window_conversion_view();
  if (current_view != nullptr) {
    current_view->watch(nullptr);
  }
}

}  // namespace app
