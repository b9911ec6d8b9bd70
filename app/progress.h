// What a conversion tells whoever shows it, and what it takes from there:
// how far the member copy has come, the step under way, and the window's
// turns between the long steps. The view is the window's controller, the one
// registration of the window (app/window.cpp); reports come on the window's
// thread, holding the runtime's lock, while the copy itself goes on without
// it. Before the window is prepared nothing happens.
#pragma once

#include <Python.h>

#include <cstddef>

#include "app/cancellation.h"

namespace app {

// The steps of a rewrite that take long enough for the user to read which,
// and the one that the window cannot stop: from the exchange of the archives
// on, a close waits for the conversion instead of cancelling it.
enum class Step { copying_members, writing_to_disk, replacing_archive };

class ConversionView {
 public:
  // The window's turn, with the members done of all (total 0: nothing
  // counted). 0, or -1 with an exception set, which ends the conversion.
  virtual int take_turn(std::size_t done, std::size_t total) = 0;
  virtual void show_step(Step step) = 0;
  // The cancellation of the work under way, which the view may ask for
  // itself (Ctrl+C); null once that work has ended.
  virtual void watch(Cancellation* work) = 0;

 protected:
  ~ConversionView() = default;
};

// The window's controller; null before the window is prepared. Read once
// by each top of a conversion (the functions the runtime calls), which hands
// it down as the conversion's Progress.
ConversionView* window_conversion_view();

// Where a conversion's steps report, handed down from its top: the view, or
// none (before the window is prepared), when nothing is reported.
class Progress {
 public:
  explicit Progress(ConversionView* view) : view_(view) {}

  // Members done of all (total 0: nothing counted).
  int report(std::size_t done, std::size_t total) const { return view_ != nullptr ? view_->take_turn(done, total) : 0; }
  // Between the long steps of a conversion that run on the window's thread:
  // the window's turn, with nothing counted.
  int give_window_a_turn() const { return report(0, 0); }
  // The step that begins now, named in the window's status bar.
  void step(Step step) const {
    if (view_ != nullptr) {
      view_->show_step(step);
    }
  }
  ConversionView* view() const { return view_; }

 private:
  ConversionView* view_;
};

// While one is alive, `work` is the cancellation that the view may ask for.
class WatchedWork {
 public:
  WatchedWork(const Progress& progress, Cancellation& work);
  WatchedWork(const WatchedWork&) = delete;
  WatchedWork& operator=(const WatchedWork&) = delete;
  ~WatchedWork();

 private:
  ConversionView* view_;
};

}  // namespace app
