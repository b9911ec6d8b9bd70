/*
 * Lends the view a cancellation for one scope; a nested scope's end leaves null.
 */
#include "app/progress.h"

namespace app {

WatchedWork::WatchedWork(const Progress& progress, Cancellation& work) : view_(progress.view()) {
  if (view_ != nullptr) {
    view_->watch(&work);
  }
}

WatchedWork::~WatchedWork() {
  if (view_ != nullptr) {
    view_->watch(nullptr);
  }
}

}  // namespace app
