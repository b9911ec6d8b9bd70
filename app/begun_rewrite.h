// A rewrite begun as soon as the job archive is held: the temporary archive
// beside it, the writer into it and the member copy under way, while the
// conversion still reads and checks the description. Only this conversion
// made the temporary archive, and the job archive is only read: a
// description that is refused ends the copy and removes the temporary
// archive, and the job archive is as it was.
#pragma once

#include <memory>
#include <optional>

#include "app/job_archive.h"
#include "app/off_window.h"
#include "archive/writer.h"
#include "archive/job_file.h"

namespace app {

struct BegunRewrite {
  archive::TemporaryArchive temporary;
  std::optional<archive::Writer> writer;
  // Last, so that it ends first: the copy writes through the writer into the
  // temporary archive.
  StartedCopy copy;

  bool begun() const { return copy.started(); }
};

// Creates the temporary archive for `job` and starts the member copy into
// it, or null when either could not be done: then nothing is begun (what was
// created is removed again), no exception is set, and the rewrite does the
// step itself in its turn, where its failure is reported.
std::unique_ptr<BegunRewrite> begin_rewrite(const JobArchive& job);

}  // namespace app
