// One conversion's hold on its job archive: the file, open and locked, and
// the archive's directory read from that same file. The description and the
// members come from this one open file, and nothing else converts the archive
// until the conversion lets go.
#pragma once

#include <Python.h>

#include <memory>

#include "archive/archive.h"
#include "archive/job_file.h"
#include "refs/ref.h"

namespace app {

// The job description's member: the one whose stored name is exactly these
// bytes, which the conversion reads and the rewrite leaves out and writes anew.
inline constexpr char description_member[] = "pcbj.info";

struct JobArchive {
  archive::JobFile file;
  archive::Archive zip;
};

enum class Opening { opened, refused, failed };

// Opens the job archive at `path` (a str) and reads its directory; `object`
// becomes the runtime object that holds it. `refused`: a conversion must not
// go on (another one holds the archive, it is not a regular file, it kept
// changing), and the message area says why. `failed`: an exception is set
// (the runtime's OSError for the path, zipfile.BadZipFile for a file that is
// not a ZIP archive).
Opening open_job_archive(PyObject* globals, PyObject* path, refs::Ref& object);

// The archive an object of open_job_archive holds; null once it is closed.
std::shared_ptr<JobArchive> held_archive(PyObject* object);

// The conversion under way: its archive is kept here while it runs, so the
// rewrite called for the same path works on the same open, locked file; at
// its end the archive is closed and its lock released. Conversions run on the
// window's thread, one at a time.
class HeldConversion {
 public:
  // `archive_object` is what open_job_archive made.
  HeldConversion(PyObject* path, PyObject* archive_object);
  HeldConversion(const HeldConversion&) = delete;
  HeldConversion& operator=(const HeldConversion&) = delete;
  ~HeldConversion();

  // The archive of a conversion of `path` under way, and in `object` the
  // object open_job_archive made for it; null when there is none (with an
  // exception set when the comparison failed).
  static std::shared_ptr<JobArchive> find(PyObject* path, refs::Ref& object);

 private:
  refs::Ref path_;
  refs::Ref object_;
  std::shared_ptr<JobArchive> archive_;
  HeldConversion* outer_;
};

// Sets the exception for an archive failure, as the runtime's zipfile module
// reports it: zipfile.BadZipFile with the member's name where the failure
// names one, an OSError for a failure of the disk, a RuntimeError for one of
// the component itself. A cancelled copy leaves the exception that cancelled
// it.
void raise_archive_failure(PyObject* globals, const archive::Failure& failure);

}  // namespace app
