// The archive rewrite. The job archive is never changed in place: every
// member but pcbj.info is copied into a temporary archive beside it, the new
// pcbj.info is written there as the last member, and only when that archive
// is complete and on the disk does it take the job archive's place, in one
// step. A failure on the way leaves the job archive as it was.
#include "app/code_objects.h"
#include "app/functions.h"
#include "app/message_area.h"
#include "app/source_lines.h"
#include "app/compiled_statements.h"
#include "app/statements.h"
#include "refs/errors.h"
#include "runtime/frame.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames.
enum Local {
  local_file_path,
  local_data,
  local_temp_path,
  local_original_archive,
  local_temp_archive,
  local_original_file,
  local_archive,
};

// The file under the temporary archive. Created afresh and exclusively, so
// nothing that stood at its path (a stale file, a link) is written through;
// removed again unless it has taken the job archive's place.
class TemporaryFile {
 public:
  TemporaryFile(PyObject* globals, Ref path) : globals_(globals), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  const Ref& file() const { return file_; }

  int create() {
    if (remove_whatever_stands_there() < 0) return -1;
    file_ = call(global(globals_, Main::name_open), {path_.get(), constants::get(Main::mode_exclusive_bytes)});
    if (!file_) return -1;
    created_ = true;
    return 0;
  }

  // Everything the archive wrote, down to the disk, before the file can
  // replace the job archive.
  int flush_to_disk() {
    if (effect(call(attribute(file_, Main::name_flush))) < 0) return -1;
    Ref fsync = attribute(global(globals_, Main::name_os), Main::name_fsync);
    if (!fsync) return -1;
    Ref descriptor = call(attribute(file_, Global::name_fileno));
    if (effect(call(fsync, {descriptor.get()})) < 0) return -1;
    return close();
  }

  int replace(PyObject* target) {
    Ref os_replace = attribute(global(globals_, Main::name_os), Main::name_replace);
    if (effect(call(os_replace, {path_.get(), target})) < 0) return -1;
    created_ = false;
    return 0;
  }

 private:
  // os.remove unlinks a link itself, never what it points to. Nothing there
  // is the usual case.
  int remove_whatever_stands_there() {
    Ref os_remove = attribute(global(globals_, Main::name_os), Main::name_remove);
    if (!os_remove) return -1;
    if (call(os_remove, {path_.get()})) return 0;
    if (!PyErr_ExceptionMatches(PyExc_FileNotFoundError)) return -1;
    PyErr_Clear();
    return 0;
  }

  int close() {
    Ref file = std::move(file_);
    return effect(call(attribute(file, Main::name_close)));
  }

  // The failure that brought us here goes on; one of the clean-up itself is
  // reported as the runtime reports failures it cannot raise.
  void discard() {
    if (!file_ && !created_) return;
    refs::CaughtException failure = refs::CaughtException::take();
    if (file_ && close() < 0) PyErr_WriteUnraisable(path_.get());
    if (created_) {
      created_ = false;
      Ref os_remove = attribute(global(globals_, Main::name_os), Main::name_remove);
      if (effect(call(os_remove, {path_.get()})) < 0) PyErr_WriteUnraisable(path_.get());
    }
    failure.restore();
  }

  PyObject* globals_;
  Ref path_;
  Ref file_;
  bool created_ = false;
};

Ref zip_file(PyObject* globals, PyObject* path, Main mode) {
  Ref constructor = attribute(global(globals, Main::name_zipfile), Main::name_ZipFile);
  return call(constructor, {path, constants::get(mode)});
}

int copy_member(runtime::Frame& frame, const Ref& record) {
  frame.set_line(line::save_data::skip_description);
  Ref name = attribute(record, Main::name_filename);
  if (!name) return -1;
  Ref differs = Ref::steal(PyObject_RichCompare(name.get(), constants::get(Main::member_pcbj_info), Py_NE));
  if (!differs) return -1;
  int copied = PyObject_IsTrue(differs.get());
  if (copied <= 0) return copied;

  frame.set_line(line::save_data::copy_member);
  Ref writestr = attribute(local(frame, local_temp_archive), Main::name_writestr);
  if (!writestr) return -1;
  // By its own record, not by its name: a name that occurs twice keeps both
  // contents.
  Ref read = attribute(local(frame, local_original_archive), Main::name_read);
  Ref content = call(read, {record.get()});
  return effect(call(writestr, {record.get(), content.get()}));
}

int copy_members(runtime::Frame& frame) {
  frame.set_line(line::save_data::member_loop);
  Ref records = call(attribute(local(frame, local_original_archive), Main::name_infolist));
  return for_each(frame, records, local_original_file, line::save_data::member_loop,
                  [&frame](const Ref& record) { return copy_member(frame, record); });
}

// The new pcbj.info, written as an archive opened for appending would write
// it under its name: stored, dated now.
int write_description(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::save_data::write_description);
  Ref writestr = attribute(local(frame, local_temp_archive), Main::name_writestr);
  if (!writestr) return -1;
  Ref dumps = attribute(global(globals, Main::name_json), Main::name_dumps);
  if (!dumps) return -1;
  Ref description = item(local(frame, local_data), constants::get(Global::int_0));
  if (!description) return -1;
  Ref text = call(dumps, {description.get()}, {{Main::name_indent, constants::get(Main::int_4)}});
  Ref encoded = call(attribute(text, Main::name_encode), {constants::get(Main::encoding_utf_8)});
  return effect(call(writestr, {constants::get(Main::member_pcbj_info), encoded.get()}));
}

int take_comment(runtime::Frame& frame) {
  Ref comment = attribute(local(frame, local_original_archive), Main::name_comment);
  if (!comment) return -1;
  return PyObject_SetAttr(frame.local(local_temp_archive), constants::get(Main::name_comment), comment.get());
}

int fill_temporary_archive(runtime::Frame& frame, PyObject* globals) {
  if (take_comment(frame) < 0 || copy_members(frame) < 0) return -1;
  return write_description(frame, globals);
}

// with ZipFile(file_path, "r") as original_archive,
//      ZipFile(<temporary file>, "w") as temp_archive:
int write_temporary_archive(runtime::Frame& frame, PyObject* globals, TemporaryFile& temporary) {
  frame.set_line(line::save_data::with_archives);
  Context original(line::save_data::with_archives);
  if (original.enter(frame, local_original_archive, zip_file(globals, frame.local(local_file_path), Main::mode_read)) <
      0) {
    return -1;
  }
  int status = temporary.create();
  if (status == 0) {
    Context temp(line::save_data::with_archives);
    status = temp.enter(frame, local_temp_archive, zip_file(globals, temporary.file().get(), Main::mode_write));
    if (status == 0) status = temp.leave(frame, fill_temporary_archive(frame, globals));
  }
  return original.leave(frame, status);
}

int rewrite_archive(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::save_data::temp_path);
  Ref temp_path = Ref::steal(PyNumber_Add(frame.local(local_file_path), constants::get(Main::suffix_tmp)));
  if (!temp_path) return -1;
  frame.set_local(local_temp_path, temp_path.new_ref());

  TemporaryFile temporary(globals, temp_path);
  if (write_temporary_archive(frame, globals, temporary) < 0) return -1;
  frame.set_line(line::save_data::flush_to_disk);
  if (temporary.flush_to_disk() < 0) return -1;
  frame.set_line(line::save_data::replace_archive);
  return temporary.replace(frame.local(local_file_path));
}

}  // namespace

PyObject* save_data(PyObject* function, PyObject* const* args) {
  return run_in_frame(function, code_objects().save_data,
                      [args](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    frame.set_local(local_file_path, Py_NewRef(args[0]));
    frame.set_local(local_data, Py_NewRef(args[1]));
    if (rewrite_archive(frame, globals) < 0) return nullptr;
    frame.set_line(line::save_data::report_saved);
    if (show_message(globals, constants::get(Main::text_saved_successfully)) < 0) return nullptr;
    return Py_NewRef(Py_None);
  });
}

}  // namespace app
