// The window's account of a conversion under way: a progress bar in the
// status bar, with the step under way beside it. How far the work has come is
// the conversion's to tell; this only shows it, and remembers whether the
// work has reached the exchange of the archives, which nothing stops.
#pragma once

#include <cstddef>

#include "app/progress.h"

class QMainWindow;
class QProgressBar;

namespace app {

class WindowProgress {
 public:
  // Adds the bar, hidden, to the window's status bar, which owns it.
  void add_to(QMainWindow* window);

  // `done` of `total` (0: nothing counted, the bar stays as it is).
  void show_count(std::size_t done, std::size_t total);
  void show_step(Step step);
  // The work has ended: the bar and the step go.
  void clear();

  // Each stretch of work starts before the exchange of the archives.
  void forget_exchange() { past_exchange_ = false; }
  bool past_exchange() const { return past_exchange_; }

 private:
  QMainWindow* window_ = nullptr;
  QProgressBar* bar_ = nullptr;  // the status bar's
  bool past_exchange_ = false;
};

}  // namespace app
