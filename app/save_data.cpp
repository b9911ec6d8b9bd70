// The archive rewrite. The job archive is never changed in place: every
// member but pcbj.info is copied as stored into a temporary archive beside
// it, the new pcbj.info is written there as the last member, and only when
// that archive is complete and on the disk, and the job archive is still the
// file that was read, does it take the job archive's place, in one step. A
// failure on the way leaves the job archive as it was and removes the
// temporary archive. Steps return 0 to go on, 1 when the rewrite stops with a
// message already shown (the call returns None), and -1 on failure.
#include <ctime>
#include <optional>

#include "app/code_objects.h"
#include "app/compiled_statements.h"
#include "app/functions.h"
#include "app/job_archive.h"
#include "app/message_area.h"
#include "app/off_window.h"
#include "app/progress.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "runtime/frame.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames. The members
// are copied natively, so `temp_archive`, `original_file` and `archive` stay
// unbound.
enum Local {
  local_file_path,
  local_data,
  local_temp_path,
  local_original_archive,
  local_temp_archive,
  local_original_file,
  local_archive,
};

// What the rewrite holds beside its frame.
struct Rewrite {
  std::shared_ptr<JobArchive> held;
  // The archive opened by this call when no conversion holds it already.
  std::optional<HeldConversion> own;
  archive::TemporaryArchive temporary;
  std::optional<archive::Writer> writer;
};

Ref file_system_text(const std::string& path) {
  return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

int raise_os_error(const std::string& path) {
  Ref name = file_system_text(path);
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
  return -1;
}

// The archive of the conversion that called the rewrite, or one opened here.
int hold_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  PyObject* path = frame.local(local_file_path);
  Ref object;
  rewrite.held = HeldConversion::find(path, object);
  if (!rewrite.held) {
    if (PyErr_Occurred()) {
      return -1;
    }
    Opening opening = open_job_archive(globals, path, object);
    if (opening != Opening::opened) {
      return opening == Opening::refused ? 1 : -1;
    }
    rewrite.own.emplace(path, object.get());
    rewrite.held = held_archive(object.get());
  }
  frame.set_local(local_original_archive, object.release());
  return 0;
}

int create_temporary_archive(runtime::Frame& frame, Rewrite& rewrite) {
  if (rewrite.temporary.create(rewrite.held->file) < 0) {
    return raise_os_error(rewrite.temporary.path());
  }
  Ref temp_path = file_system_text(rewrite.temporary.path());
  if (!temp_path) {
    return -1;
  }
  frame.set_local(local_temp_path, temp_path.release());
  rewrite.writer.emplace(rewrite.held->zip, rewrite.temporary.fd());
  return 0;
}

// As zipfile dates a member written under a name: the local time now.
void date_now(archive::NewMember& member) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  member.dos_time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  member.dos_date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// json.dumps(data[0], indent=4), the new pcbj.info's text, made alongside
// the member copy: indented, the runtime's encoder is its code in Python, and
// for a large description as long as a good part of the copy. A failure in
// making the call is the step's all the same, raised in its turn.
AlongsideCall description_text(runtime::Frame& frame, PyObject* globals) {
  AlongsideCall text;
  Ref dumps = attribute(global(globals, Main::name_json), Main::name_dumps);
  Ref description = dumps ? item(local(frame, local_data), constants::get(Global::int_0)) : Ref();
  Ref arguments = description ? Ref::steal(PyTuple_Pack(1, description.get())) : Ref();
  Ref keywords = arguments ? Ref::steal(PyDict_New()) : Ref();
  if (!keywords || PyDict_SetItem(keywords.get(), constants::get(Main::name_indent), constants::get(Main::int_4)) < 0) {
    text.failure = refs::CaughtException::take();
    return text;
  }
  text.callable = std::move(dumps);
  text.arguments = std::move(arguments);
  text.keywords = std::move(keywords);
  return text;
}

// The new pcbj.info, written as an archive opened for appending would write
// it under its name: stored, dated now.
int write_description(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite, AlongsideCall& description) {
  frame.set_line(line::save_data::write_description);
  Ref text = description.take();
  Ref encoded = call(attribute(text, Main::name_encode), {constants::get(Main::encoding_utf_8)});
  if (!encoded || !PyBytes_Check(encoded.get())) {
    return encoded ? (PyErr_SetString(PyExc_TypeError, "the encoded description is not bytes"), -1) : -1;
  }
  archive::NewMember member{
      description_member,
      {PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))}};
  date_now(member);
  archive::Failure failure;
  if (!rewrite.writer->add_stored(member, failure)) {
    raise_archive_failure(globals, rewrite.held->zip, failure);
    return -1;
  }
  return 0;
}

int finish_temporary_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::with_archives);
  archive::Failure failure;
  if (!rewrite.writer->finish(failure)) {
    raise_archive_failure(globals, rewrite.held->zip, failure);
    return -1;
  }
  return 0;
}

// Everything the archive wrote, down to the disk, before the file can
// replace the job archive.
int flush_to_disk(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::flush_to_disk);
  report_step(globals, Step::writing_to_disk);
  Ref fsync = attribute(global(globals, Main::name_os), Main::name_fsync);
  Ref descriptor = Ref::steal(PyLong_FromLong(rewrite.temporary.fd()));
  if (effect(call_off_window(globals, fsync, {descriptor.get()})) < 0) {
    return -1;
  }
  return rewrite.temporary.close() < 0 ? raise_os_error(rewrite.temporary.path()) : 0;
}

// Only over the file that was read: a job archive that another program
// replaced or changed meanwhile is left as it now is.
int replace_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::replace_archive);
  archive::JobFile::Outcome outcome = rewrite.held->file.still_in_place();
  if (outcome == archive::JobFile::Outcome::failed) {
    return raise_os_error(rewrite.held->file.target());
  }
  if (outcome != archive::JobFile::Outcome::opened) {
    return refuse(globals, constants::get(Main::text_archive_changed));
  }
  Ref os_replace = attribute(global(globals, Main::name_os), Main::name_replace);
  Ref target = file_system_text(rewrite.held->file.target());
  if (!os_replace || !target || effect(call(os_replace, {frame.local(local_temp_path), target.get()})) < 0) {
    return -1;
  }
  rewrite.temporary.replaced();
  // The job archive that was read has no name now: the disk frees its blocks
  // when the file is closed, which need not hold up the window.
  rewrite.held->file.close_in_background();
  return 0;
}

int write_temporary_archive(runtime::Frame& frame, PyObject* globals, Rewrite& rewrite) {
  frame.set_line(line::save_data::with_archives);
  int status = hold_archive(frame, globals, rewrite);
  if (status != 0) {
    return status;
  }
  if (create_temporary_archive(frame, rewrite) < 0) {
    return -1;
  }
  AlongsideCall description = description_text(frame, globals);
  if (copy_members(frame, globals, *rewrite.writer, rewrite.held->zip, line::save_data::member_loop,
                   line::save_data::copy_member, &description) < 0 ||
      write_description(frame, globals, rewrite, description) < 0) {
    return -1;
  }
  return finish_temporary_archive(frame, globals, rewrite);
}

int rewrite_archive(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::save_data::temp_path);
  Ref temp_path = Ref::steal(PyNumber_Add(frame.local(local_file_path), constants::get(Main::suffix_tmp)));
  if (!temp_path) {
    return -1;
  }
  frame.set_local(local_temp_path, temp_path.release());

  Rewrite rewrite;
  int status = write_temporary_archive(frame, globals, rewrite);
  if (status != 0) {
    return status;
  }
  if (flush_to_disk(frame, globals, rewrite) < 0) {
    return -1;
  }
  return replace_archive(frame, globals, rewrite);
}

}  // namespace

PyObject* save_data(PyObject* function, PyObject* const* args) {
  return run_in_frame(function, code_objects().save_data,
                      [args](runtime::Frame& frame, PyObject* globals) -> PyObject* {
                        frame.set_local(local_file_path, Py_NewRef(args[0]));
                        frame.set_local(local_data, Py_NewRef(args[1]));
                        int status = rewrite_archive(frame, globals);
                        if (status < 0) {
                          return nullptr;
                        }
                        if (status == 0) {
                          frame.set_line(line::save_data::report_saved);
                          if (show_message(globals, constants::get(Main::text_saved_successfully)) < 0) {
                            return nullptr;
                          }
                        }
                        return Py_NewRef(Py_None);
                      });
}

}  // namespace app
