// The archive rewrite. The job archive is never changed in place: every
// member but pcbj.info is copied as stored into a temporary archive beside
// it, the new pcbj.info is written there as the last member, and only when
// that archive is complete and on the disk, and the job archive is still the
// file that was read, does it take the job archive's place, in one step. A
// failure on the way leaves the job archive as it was and removes the
// temporary archive. A step that refuses returns its reason; the call shows
// it (app/outcome_view.h) and returns None.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/begun_rewrite.h"
#include "app/bench_marks.h"
#include "app/code_objects.h"
#include "app/compiled_statements.h"
#include "app/functions.h"
#include "app/indented_json.h"
#include "app/job_archive.h"
#include "app/message_area.h"
#include "app/off_window.h"
#include "app/outcome.h"
#include "app/outcome_view.h"
#include "app/progress.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "platform/copy_method.h"
#include "platform/local_time.h"
#include "runtime/frame.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames. The members
// are copied natively, so `temp_archive`, `original_file` and `archive` stay
// unbound.
enum Local { DOVE_LOCALS(save_data) };

// What the rewrite holds beside its frame.
struct Rewrite {
  // Where the steps report: the window's controller, read once as the
  // rewrite begins.
  Progress progress{window_conversion_view()};
  HeldArchive held;
  // The temporary archive and its writer: begun by the conversion, or here.
  std::unique_ptr<BegunRewrite> files;
  archive::CopyOutcome copied;

  const std::shared_ptr<JobArchive>& job() const { return held.archive(); }
};

// The runtime's OSError for the system's failure on `path`.
int raise_os_error(const archive::Failure& failure, const std::string& path) {
  Ref name = file_system_text(path);
  if (name) {
    raise_os_failure(failure, name.get());
  }
  return -1;
}

// The archive the calling conversion handed down, or one opened here when
// the rewrite is called on its own.
Went hold_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite, const HeldArchive* handed) {
  if (handed != nullptr) {
    if (rewrite.held.hold(handed->archive()) < 0) {
      return Went::failed;
    }
  } else {
    Went opening = rewrite.held.open(globals, frame.local(local_file_path));
    if (opening != Went::on) {
      return opening;
    }
  }
  frame.set_local(local_original_archive, Py_NewRef(rewrite.held.object()));
  return Went::on;
}

// The members go through the kernel's copy or the read/write loop as suits
// the file system the temporary archive is on (platform/copy_method.h).
// DOVE_COPY_LOOP=0 takes the kernel's copy and any other value the loop,
// wherever the archive is: for the conversion benchmark, which measures the
// one against the other. Read at each rewrite, so that the benchmark can
// switch between conversions.
archive::WriterOptions writer_options(int out_fd) {
  const char* loop = std::getenv("DOVE_COPY_LOOP");
  archive::WriterOptions options;
  if (loop == nullptr || *loop == '\0') {
    options.kernel_copy = platform::kernel_copy_suits(out_fd);
  } else {
    options.kernel_copy = std::strcmp(loop, "0") == 0;
  }
  return options;
}

int set_temp_path(runtime::Frame& frame, const Rewrite& rewrite) {
  Ref temp_path = file_system_text(rewrite.files->temporary.path());
  if (!temp_path) {
    return -1;
  }
  frame.set_local(local_temp_path, temp_path.release());
  return 0;
}

// The temporary archive, made beside the job archive, and its writer over
// the job archive's members.
archive::Result<void> open_rewrite_files(BegunRewrite& files, const JobArchive& job) {
  archive::Result<void> created = files.temporary.create(job.file);
  if (created.ok()) {
    files.writer.emplace(job.zip, files.temporary.fd(), writer_options(files.temporary.fd()));
  }
  return created;
}

// The folder that holds the job archive, as its path is shown.
Ref folder_of(const archive::JobFile& job) {
  std::string folder = std::filesystem::path(job.target()).parent_path().string();
  return file_system_text(folder.empty() ? std::string(".") : folder);
}

Went create_temporary_archive(runtime::Frame& frame, Rewrite& rewrite) {
  if (!rewrite.files->begun()) {
    archive::Result<void> created = open_rewrite_files(*rewrite.files, *rewrite.job());
    if (created.failed() && created.failure().kind == archive::Failure::Kind::folder_write_protected) {
      return refused(Reason::of(Main::text_folder_write_protected, {folder_of(rewrite.job()->file).get()}));
    }
    if (created.failed()) {
      return went(raise_os_error(created.failure(), rewrite.files->temporary.path()));
    }
  }
  return went(set_temp_path(frame, rewrite));
}

// The members as the copy begun with the conversion, or copied now; either
// with the description's text made alongside.
int copy_into_temporary_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite,
                                AlongsideCall& description) {
  constexpr int wait_line = line::save_data::member_loop;
  constexpr int copy_line = line::save_data::copy_member;
  const archive::Archive& source = rewrite.job()->zip;
  if (rewrite.files->begun()) {
    return rewrite.files->copy.finish(rewrite.progress, frame, globals, source, wait_line, copy_line, rewrite.copied,
                                      &description);
  }
  return copy_members(rewrite.progress, frame, globals, *rewrite.files->writer, source, wait_line, copy_line,
                      rewrite.copied, &description);
}

// As zipfile dates a member written under a name: the local time now.
void date_now(archive::NewMember& member) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  platform::local_time(now, local);
  member.dos_time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  member.dos_date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// json.dumps(data[0], indent=4), the new pcbj.info's text, made alongside
// the member copy: indented, the runtime's encoder is its code in Python, and
// for a large description as long as a good part of the copy, so where
// json.dumps is json's own the same text is written natively
// (app/indented_json.h). A failure in making the call is the step's all the
// same, raised in its turn.
AlongsideCall description_text(runtime::Frame& frame, PyObject* globals) {
  AlongsideCall text;
  Ref json = global(globals, Main::name_json);
  Ref dumps = attribute(json, Main::name_dumps);
  Ref description = dumps ? item(local(frame, local_data), constants::get(Global::int_0)) : Ref();
  Ref arguments = description ? Ref::steal(PyTuple_Pack(1, description.get())) : Ref();
  Ref fast = arguments ? indented_dumps(dumps.get(), json.get()) : Ref();
  if (fast) {
    text.callable = std::move(fast);
    text.arguments = std::move(arguments);
    return text;
  }
  Ref keywords = arguments && !PyErr_Occurred() ? Ref::steal(PyDict_New()) : Ref();
  if (!keywords || PyDict_SetItem(keywords.get(), constants::get(Main::name_indent), constants::get(Main::int_4)) < 0) {
    text.failure = refs::CaughtException::take();
    return text;
  }
  text.callable = std::move(dumps);
  text.arguments = std::move(arguments);
  text.keywords = std::move(keywords);
  return text;
}

// The text's UTF-8 bytes, and what holds them: the text itself where it is
// ASCII only (json.dumps escapes everything else by default), whose bytes
// are its UTF-8 already, so that a long description is not copied once more;
// else text.encode("utf-8"). Null with an exception set.
Ref utf8_bytes(const Ref& text, std::string_view& bytes) {
  if (text && PyUnicode_CheckExact(text.get()) && PyUnicode_IS_ASCII(text.get())) {
    bytes = {static_cast<const char*>(PyUnicode_DATA(text.get())),
             static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.get()))};
    return text;
  }
  Ref encoded = call(attribute(text, Main::name_encode), {constants::get(Main::encoding_utf_8)});
  if (encoded && !PyBytes_Check(encoded.get())) {
    PyErr_SetString(PyExc_TypeError, "the encoded description is not bytes");
    return Ref();
  }
  if (encoded) {
    bytes = {PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))};
  }
  return encoded;
}

// The new pcbj.info, written as an archive opened for appending would write
// it under its name: stored, dated now.
int write_description(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite, AlongsideCall& description) {
  frame.set_line(line::save_data::write_description);
  std::string_view bytes;
  Ref encoded = utf8_bytes(description.take(), bytes);
  if (!encoded) {
    return -1;
  }
  archive::NewMember member{description_member, bytes};
  date_now(member);
  archive::Result<void> status = rewrite.files->writer->add_stored(member);
  if (status.failed()) {
    raise_archive_failure(globals, status.failure());
    return -1;
  }
  return 0;
}

int finish_temporary_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::with_archives);
  archive::Result<void> status = rewrite.files->writer->finish();
  if (status.failed()) {
    raise_archive_failure(globals, status.failure());
    return -1;
  }
  return 0;
}

// The check of what was written found a difference: that is the failure,
// raised where the archive is finished, unless the job archive itself
// changed meanwhile, which would explain it: then the refusal says so.
Went report_written_difference(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite,
                               const archive::Failure& difference) {
  archive::Result<void> now = rewrite.job()->file.still_in_place();
  if (now.failed() && now.failure().kind == archive::Failure::Kind::changed) {
    return refused(Reason::of(Main::text_archive_changed));
  }
  frame.set_line(line::save_data::with_archives);
  raise_archive_failure(globals, difference);
  if (difference.kind == archive::Failure::Kind::damaged) {
    // The difference is the copy's: the job archive itself was read whole.
    note_raised(Main::note_copy_differs);
  }
  return Went::failed;
}

// Everything the archive wrote, down to the disk, before the file can
// replace the job archive; meanwhile it is read back and compared with the
// job archive, which takes no runtime lock: a copy that is not the job
// archive's members as they were is a damaged copy, whatever wrote it. The
// copy handed its slices to the disk as it went, so the flush mostly waits
// for the last of them, and the check takes that time.
Went flush_and_check(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::flush_to_disk);
  rewrite.progress.step(Step::writing_to_disk);
  Ref fsync = attribute(global(globals, Main::name_os), Main::name_fsync);
  Ref descriptor = fsync ? Ref::steal(PyLong_FromLong(rewrite.files->temporary.fd())) : Ref();
  archive::Result<void> checked;
  auto check = [&](const Cancellation& cancellation) {
    checked = rewrite.files->writer->check_written(rewrite.files->temporary.fd(), &cancellation);
    bench_mark("checked");
  };
  AlongsideCall flushed;
  if (!descriptor || call_off_window_beside(rewrite.progress, fsync, {descriptor.get()}, check, flushed) < 0) {
    return Went::failed;
  }
  bench_mark("flushed");
  if (checked.failed()) {
    return report_written_difference(frame, globals, rewrite, checked.failure());
  }
  return went(effect(flushed.take()));
}

// Where the job archive's path and the temporary archive's name left the
// files, when the replace could not finish: `form` with the two paths.
Went refuse_naming_both(Main form, const archive::JobFile& job, const Rewrite& rewrite) {
  Ref target = file_system_text(job.target());
  Ref temporary = file_system_text(rewrite.files->temporary.path());
  return refused(Reason::of(form, {target.get(), temporary.get()}));
}

// Why the replace did not happen: a refusal, with its reason, or the
// runtime's OSError for the job archive's path.
Went refusal_of_replace(const archive::Failure& failure, const archive::JobFile& job, const Rewrite& rewrite) {
  using Kind = archive::Failure::Kind;
  switch (failure.kind) {
    case Kind::io: return went(raise_os_error(failure, job.target()));
    case Kind::rights_not_kept: return refused(Reason::of(Main::text_archive_rights_not_kept));
    case Kind::not_put_back: return refuse_naming_both(Main::text_archive_not_put_back, job, rewrite);
    case Kind::conversion_apart: return refuse_naming_both(Main::text_conversion_apart, job, rewrite);
    default: return refused(Reason::of(Main::text_archive_changed));
  }
}

// Only over the file that was read: a job archive that another program
// replaced or changed meanwhile is left as it now is.
Went replace_archive(runtime::Frame& frame, Rewrite& rewrite) {
  frame.set_line(line::save_data::replace_archive);
  rewrite.progress.step(Step::replacing_archive);
  archive::JobFile& job = rewrite.job()->file;
  archive::Result<void> replaced = job.replace_with(rewrite.files->temporary);
  if (replaced.failed()) {
    return refusal_of_replace(replaced.failure(), job, rewrite);
  }
  // The job archive that was read has no name now: the disk frees its blocks
  // when the file is closed, which need not hold up the window.
  job.close_in_background();
  return Went::on;
}

Went write_temporary_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite, const HeldArchive* handed) {
  frame.set_line(line::save_data::with_archives);
  Went status = hold_archive(frame, globals, rewrite, handed);
  if (status != Went::on) {
    return status;
  }
  status = create_temporary_archive(frame, rewrite);
  if (status != Went::on) {
    return status;
  }
  bench_mark("temporary created");
  AlongsideCall description = description_text(frame, globals);
  if (copy_into_temporary_archive(frame, globals, rewrite, description) < 0) {
    return Went::failed;
  }
  bench_mark("copied");
  if (write_description(frame, globals, rewrite, description) < 0) {
    return Went::failed;
  }
  Went finished = went(finish_temporary_archive(frame, globals, rewrite));
  bench_mark("finished");
  return finished;
}

Went rewrite_archive(runtime::Frame& frame, PyObject* globals, const HeldArchive* handed, Rewrite& rewrite) {
  frame.set_line(line::save_data::temp_path);
  Ref temp_path = Ref::steal(PyNumber_Add(frame.local(local_file_path), constants::get(Main::suffix_tmp)));
  if (!temp_path) {
    return Went::failed;
  }
  frame.set_local(local_temp_path, temp_path.release());

  Went status = write_temporary_archive(frame, globals, rewrite, handed);
  if (status == Went::on) {
    status = flush_and_check(frame, globals, rewrite);
  }
  if (status == Went::on) {
    status = replace_archive(frame, rewrite);
  }
  bench_mark("replaced");
  return status;
}

// The rewrite's outcome, converted or refused, shown where the described
// rewrite shows its message: at its own line, in its own frame, whether the
// conversion called it or another caller.
int show_outcome_of(runtime::Frame& frame, PyObject* globals, const Went& status, const Rewrite& rewrite) {
  if (status == Went::refused) {
    return outcome_view().show(globals, Outcome::refused(status.refusal));
  }
  frame.set_line(line::save_data::report_saved);
  return outcome_view().show(globals, Outcome::converted(rewrite.copied));
}

PyObject* rewrite_in_frame(PyObject* function, PyObject* path, PyObject* data, const HeldArchive* handed,
                           std::unique_ptr<BegunRewrite> begun) {
  return run_in_frame(function, code_objects().save_data, [&](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    frame.set_local(local_file_path, Py_NewRef(path));
    frame.set_local(local_data, Py_NewRef(data));
    Rewrite rewrite;
    rewrite.files = begun ? std::move(begun) : std::make_unique<BegunRewrite>();
    Went status = rewrite_archive(frame, globals, handed, rewrite);
    if (status == Went::failed || show_outcome_of(frame, globals, status, rewrite) < 0) {
      return nullptr;
    }
    return Py_NewRef(Py_None);
  });
}

}  // namespace

PyObject* save_data(PyObject* function, PyObject* const* args) {
  return rewrite_in_frame(function, args[0], args[1], nullptr, nullptr);
}

PyObject* save_data_holding(PyObject* function, PyObject* path, PyObject* data, const HeldArchive& held,
                            std::unique_ptr<BegunRewrite> begun) {
  return rewrite_in_frame(function, path, data, &held, std::move(begun));
}

std::unique_ptr<BegunRewrite> begin_rewrite(const JobArchive& job) {
  auto begun = std::make_unique<BegunRewrite>();
  if (open_rewrite_files(*begun, job).failed() || !begun->copy.start(*begun->writer)) {
    return nullptr;
  }
  bench_mark("copy started");
  return begun;
}

}  // namespace app
