#include "app/progress.h"

namespace app {

namespace {

ProgressReport current_report = nullptr;

}  // namespace

void set_progress_report(ProgressReport report) { current_report = report; }

int report_progress(PyObject* globals, std::size_t done, std::size_t total) {
  return current_report != nullptr ? current_report(globals, done, total) : 0;
}

}  // namespace app
