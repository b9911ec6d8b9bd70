// One conversion's hold on its job archive: the file, open and locked, and
// the archive's directory read from that same file. The description and the
// members come from this one open file, and nothing else converts the archive
// until the conversion lets go.
#pragma once

#include <Python.h>

#include <memory>

#include "app/outcome.h"
#include "archive/reader.h"
#include "archive/job_file.h"
#include "constants/slots.h"
#include "refs/ref.h"

namespace app {

// The job description's member: the one whose stored name is exactly these
// bytes, which the conversion reads and the rewrite leaves out and writes anew.
inline constexpr char description_member[] = "pcbj.info";

struct JobArchive {
  archive::JobFile file;
  archive::Archive zip;
};

// One conversion's hold on its job archive, and the runtime object that
// stands for it in the frame (the `archive` the conversion closes). The
// conversion owns the hold and hands the archive down to the rewrite, which
// copies from the very file the description was read from. When a hold ends
// its object lets go too, whatever still refers to it (a traceback keeps the
// frame's locals), so the file and its lock go with the conversion.
class HeldArchive {
 public:
  HeldArchive() = default;
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;
  ~HeldArchive();

  // Opens the job archive at `path` (a str) and reads its directory: `on`
  // once it is held. `refused`: a conversion must not go on (another one
  // holds the archive, it is not a regular file, it is write-protected, it
  // kept changing), with the reason. `failed`: an exception is
  // set (the runtime's OSError for the path, zipfile.BadZipFile for a file
  // that is not a ZIP archive).
  Went open(PyObject* globals, PyObject* path);
  // Holds an archive that another hold opened, under an object of its own.
  // 0, or -1 with an exception set.
  int hold(const std::shared_ptr<JobArchive>& archive);

  const std::shared_ptr<JobArchive>& archive() const { return archive_; }
  // The object that stands for the archive (borrowed); null before it opened.
  PyObject* object() const { return object_.get(); }

 private:
  std::shared_ptr<JobArchive> archive_;
  refs::Ref object_;
};

// Sets the exception for an archive failure, as the runtime's zipfile module
// reports it: zipfile.BadZipFile with the member's name where the failure
// names one, an OSError for a failure of the disk, a RuntimeError for one of
// the component itself. A cancelled copy leaves the exception that cancelled
// it.
void raise_archive_failure(PyObject* globals, const archive::Failure& failure);

// Sets the runtime's OSError for a failure of kind io, as a failed call of
// the system raises it: its subclass for the error number, with `path` as
// its filename (none where `path` is null).
void raise_os_failure(const archive::Failure& failure, PyObject* path);

// Adds `note` below the exception being raised, for the window's second line
// and the console's traceback alike; a failure to add it is chained to it.
void note_raised(constants::Main note);

}  // namespace app
