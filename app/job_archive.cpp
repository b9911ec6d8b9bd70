#include "app/job_archive.h"

#include <cstring>
#include <string>

#include "app/outcome.h"
#include "app/statements.h"
#include "refs/errors.h"
#include "runtime/os_error.h"

namespace app {

namespace {

using constants::Main;
using refs::Ref;

// The runtime allocates and frees this memory without running C++ constructors or destructors, so
// the shared pointer lives on the heap behind a plain pointer. It is null once the object has let
// go.
struct JobArchiveObject {
  PyObject_HEAD
  std::shared_ptr<JobArchive>* held;
};

// close(): the conversion is done with the archive's contents. The file and
// its lock stay with the conversion's hold until the rewrite has replaced it.
void let_go(PyObject* self) {
  auto* object = reinterpret_cast<JobArchiveObject*>(self);
  delete object->held;
  // With null here, a second close or the later deallocation deletes a null pointer, which does
  // nothing.
  object->held = nullptr;
}

PyObject* close_archive(PyObject* self, PyObject*) {
  let_go(self);
  Py_RETURN_NONE;
}

void deallocate(PyObject* self) {
  delete reinterpret_cast<JobArchiveObject*>(self)->held;
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef archive_methods[] = {
    {"close", close_archive, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject job_archive_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "job_archive",
    .tp_basicsize = sizeof(JobArchiveObject),
    .tp_dealloc = deallocate,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A job archive held open and locked for one conversion.",
    .tp_methods = archive_methods,
};

// Python's zipfile decodes a name by its flag: UTF-8, or code page 437.
Ref member_name(const archive::MemberName& name) {
  return Ref::steal(PyUnicode_Decode(name.bytes.data(), static_cast<Py_ssize_t>(name.bytes.size()),
                                     name.utf8 ? "utf-8" : "cp437", "surrogateescape"));
}

Ref text_of(const std::string& text) {
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Null if either side is null, so a piece that could not be made carries through nested calls to
// the final result.
Ref joined(const Ref& left, const Ref& right) {
  return left && right ? Ref::steal(PyUnicode_Concat(left.get(), right.get())) : Ref();
}

// The text before the name, the name as zipfile prints it ('notes.txt'),
// the text after it: put together, never formatted, whatever the name holds.
Ref failure_text(const archive::Failure& failure) {
  if (!failure.member) {
    return text_of(failure.before);
  }
  Ref name = member_name(*failure.member);
  Ref shown = name ? Ref::steal(PyObject_Repr(name.get())) : Ref();
  return joined(joined(text_of(failure.before), shown), text_of(failure.after));
}

void raise_bad_zip_file(PyObject* globals, PyObject* text) {
  Ref type = attribute(global(globals, Main::name_zipfile), Main::name_BadZipFile);
  if (type) {
    PyErr_SetObject(type.get(), text);
  }
}

// A refusal is the outcome the user reads, not a failure of the program.
// The job file's failure on opening: a refusal, with its reason, or the
// runtime's OSError for the path.
Went refusal_for(const archive::Failure& failure, PyObject* path) {
  using Kind = archive::Failure::Kind;
  switch (failure.kind) {
    case Kind::busy: return refused(Reason::of(Main::text_archive_busy));
    case Kind::not_regular: return refused(Reason::of(Main::text_not_a_regular_file));
    case Kind::changed: return refused(Reason::of(Main::text_archive_changed));
    case Kind::write_protected: return refused(Reason::of(Main::text_archive_write_protected));
    case Kind::in_use: return refused(Reason::of(Main::text_archive_in_use));
    default: break;
  }
  raise_os_failure(failure, path);
  return Went::failed;
}

}  // namespace

void raise_os_failure(const archive::Failure& failure, PyObject* path) {
  runtime::raise_os_error(failure.error_number, path);
}

void raise_archive_failure(PyObject* globals, const archive::Failure& failure) {
  if (failure.kind == archive::Failure::Kind::cancelled && PyErr_Occurred()) {
    return;
  }
  // zipfile's own UnicodeDecodeError: the name's bytes decoded strictly, as
  // it decodes them, raise it with its words.
  if (failure.kind == archive::Failure::Kind::undecodable_name && failure.member) {
    const std::string& name = failure.member->bytes;
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict"));
    if (!decoded) {
      return;
    }
  }
  if (failure.kind == archive::Failure::Kind::io) {
    raise_os_failure(failure, nullptr);
    return;
  }
  // What zipfile raises for a member it cannot read: an encrypted one, or one
  // stored in a way it has no decoder for.
  Ref text = failure_text(failure);
  if (text && (failure.kind == archive::Failure::Kind::internal || failure.kind == archive::Failure::Kind::encrypted)) {
    PyErr_SetObject(PyExc_RuntimeError, text.get());
  } else if (text && failure.kind == archive::Failure::Kind::unsupported) {
    PyErr_SetObject(PyExc_NotImplementedError, text.get());
  } else if (text) {
    raise_bad_zip_file(globals, text.get());
  }
}

void note_raised(constants::Main note) {
  refs::CaughtException failure = refs::CaughtException::take();
  Ref noted = call(attribute(failure.value, Main::name_add_note), {constants::get(note)});
  if (!noted) {
    _PyErr_ChainExceptions(failure.type.release(), failure.value.release(), failure.traceback.release());
    return;
  }
  failure.restore();
}

namespace {

// A new runtime object over `held`; null with an exception set.
Ref archive_object(const std::shared_ptr<JobArchive>& held) {
  if (PyType_Ready(&job_archive_type) < 0) {
    return Ref();
  }
  auto* created = PyObject_New(JobArchiveObject, &job_archive_type);
  if (created == nullptr) {
    return Ref();
  }
  // PyObject_New leaves this field uninitialized, and deallocation deletes it, so it must be set
  // before a reference is handed out.
  created->held = new std::shared_ptr<JobArchive>(held);
  return Ref::steal(reinterpret_cast<PyObject*>(created));
}

}  // namespace

HeldArchive::~HeldArchive() {
  // Drops the object's share even if other references keep the object alive; archive_ gives up its
  // own share when the members are destroyed.
  if (object_) {
    let_go(object_.get());
  }
}

Went HeldArchive::open(PyObject* globals, PyObject* path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path, &converted)) {
    return Went::failed;
  }
  Ref encoded = Ref::steal(converted);
  auto opened = std::make_shared<JobArchive>();
  archive::Result<void> held = opened->file.open(PyBytes_AS_STRING(encoded.get()));
  if (held.failed()) {
    return refusal_for(held.failure(), path);
  }
  archive::Result<archive::Archive> read = archive::Archive::open(opened->file.fd());
  if (!read.ok()) {
    raise_archive_failure(globals, read.failure());
    return Went::failed;
  }
  opened->zip = std::move(read.value());
  return hold(opened) < 0 ? Went::failed : Went::on;
}

int HeldArchive::hold(const std::shared_ptr<JobArchive>& archive) {
  object_ = archive_object(archive);
  if (!object_) {
    return -1;
  }
  // Set only after the object exists, so a failed hold leaves archive_ as it was.
  archive_ = archive;
  return 0;
}

}  // namespace app
