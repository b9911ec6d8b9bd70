// The conversion: reads the job description from the archive's pcbj.info,
// removes the entries that the converted job must not have, and hands the
// result to the archive rewrite. A description that lacks one of them is
// reported in the message area and not written back.
//
// The archive is opened once, and held open and locked until the rewrite is
// done: the description and the members come from the same file, and no other
// conversion of it runs meanwhile. The member copy into the temporary archive
// starts as soon as the archive is held, beside the description's reading and
// check, which run on the window's thread; a description that is refused
// ends it and removes the temporary archive, and the job archive, which is
// only read until then, stays as it was. A step that refuses returns its
// reason; the call shows it (app/outcome_view.h) and returns None.
#include "app/begun_rewrite.h"
#include "app/bench_marks.h"
#include "app/code_objects.h"
#include "app/compiled_statements.h"
#include "app/description_check.h"
#include "app/functions.h"
#include "app/job_archive.h"
#include "app/message_area.h"
#include "app/off_window.h"
#include "app/outcome.h"
#include "app/outcome_view.h"
#include "app/progress.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "app/warm_up.h"
#include "app/window.h"
#include "refs/errors.h"
#include "runtime/frame.h"
#include "runtime/function.h"

#include <optional>

namespace app {

namespace {

using constants::Global;
using constants::Main;

// Local variables, in the order of the code object's varnames.
enum Local { DOVE_LOCALS(change_info_file) };

// The largest description read: about 170 times the largest real one. Only
// the description is read whole; a larger one is refused before it is held.
constexpr std::size_t description_size_limit = std::size_t{256} << 20;

// What the conversion keeps beside its frame: its hold on the job archive,
// handed down to the rewrite, and the description's text, which the check
// before writing compares the converted description with.
struct Conversion {
  // Where the steps report: the window's controller, read once as the
  // conversion begins.
  Progress progress{window_conversion_view()};
  HeldArchive held;
  Ref text;
  // Layers whose position the loop has removed, and the layer count: a
  // refusal names the layer that stopped it.
  Py_ssize_t layers_done = 0;
  Py_ssize_t layer_count = -1;
  // The rewrite begun beside the description's work; null when it could not
  // be, or once it ended or went to the rewrite. Last, so that the copy ends
  // before the hold on the archive it reads.
  std::unique_ptr<BegunRewrite> begun;
};

Ref first_path(const runtime::Frame& frame) {
  return item(local(frame, local_file_path), constants::get(Global::int_0));
}

// The window's turn between the description's steps, with the progress of
// the copy where it runs beside them. 0, or -1 with an exception set.
int window_turn(const Conversion& conversion) {
  if (!conversion.begun) {
    return conversion.progress.give_window_a_turn();
  }
  return conversion.begun->copy.take_turn(conversion.progress, conversion.held.archive()->zip.members().size());
}

Went open_archive(runtime::Frame& frame, PyObject* globals, Conversion& conversion) {
  frame.set_line(line::change_info_file::open_archive);
  Ref path = first_path(frame);
  if (!path) {
    return Went::failed;
  }
  Went opening = conversion.held.open(globals, path.get());
  if (opening != Went::on) {
    return opening;
  }
  frame.set_local(local_archive, Py_NewRef(conversion.held.object()));
  conversion.begun = begin_rewrite(*conversion.held.archive());
  // Shown from the start: the turns between the description's steps show
  // how far the copy has come.
  if (conversion.begun) {
    conversion.progress.step(Step::copying_members);
  }
  return Went::on;
}

// As the archive's open("pcbj.info") would: a KeyError when there is none.
void raise_no_description() {
  Ref text = formatted(Main::text_no_member_named, {constants::get(Main::member_pcbj_info)});
  if (text) {
    PyErr_SetObject(PyExc_KeyError, text.get());
  }
}

Went refuse_description_members(std::size_t count) {
  Ref number = Ref::steal(PyLong_FromSize_t(count));
  return refused(Reason::of(Main::text_description_members, {number.get()}));
}

// zipfile cannot read the member at all (encrypted, or stored in a way it
// has no decoder for): a note below its exception says so in plain words,
// for the window's second line and the console's traceback alike.
void note_unreadable_member(archive::Failure::Kind kind) {
  if (kind == archive::Failure::Kind::encrypted) {
    note_raised(Main::note_description_encrypted);
  } else if (kind == archive::Failure::Kind::unsupported) {
    note_raised(Main::note_description_unsupported);
  }
}

// The member's content, on a thread of its own: a compressed description near
// the limit takes seconds to inflate, and meanwhile the window keeps its
// turns, in which a close or Ctrl+C cancels the read. 0, or -1 with the
// exception of the turn that failed.
int read_off_window(const Progress& progress, const archive::Archive& zip, const archive::Member& member,
                    std::optional<archive::Result<std::string>>& read) {
  return run_off_window(progress, [&](const Cancellation& cancellation) {
    read.emplace(zip.read(member, description_size_limit, &cancellation));
  });
}

// The description's text, read whole from the held archive into a stream for
// pandas.
Went open_description(runtime::Frame& frame, PyObject* globals, Conversion& conversion) {
  frame.set_line(line::change_info_file::open_description);
  const std::shared_ptr<JobArchive>& held = conversion.held.archive();
  std::size_t count = held->zip.count_named(description_member);
  if (count > 1) {
    return refuse_description_members(count);
  }
  const archive::Member* member = held->zip.last_named(description_member);
  if (member == nullptr) {
    raise_no_description();
    return Went::failed;
  }
  std::optional<archive::Result<std::string>> read;
  if (read_off_window(conversion.progress, held->zip, *member, read) < 0) {
    return Went::failed;
  }
  if (!read->ok()) {
    if (read->failure().kind == archive::Failure::Kind::too_large) {
      return refused(Reason::of(Main::text_description_too_large));
    }
    raise_archive_failure(globals, read->failure());
    note_unreadable_member(read->failure().kind);
    return Went::failed;
  }
  const std::string& content = read->value();
  conversion.text = Ref::steal(PyBytes_FromStringAndSize(content.data(), static_cast<Py_ssize_t>(content.size())));
  Ref io = Ref::steal(PyImport_Import(constants::get(Global::name_io)));
  Ref stream = call(attribute(io, Main::name_BytesIO), {conversion.text.get()});
  if (!stream) {
    return Went::failed;
  }
  frame.set_local(local_imgfile, stream.release());
  return Went::on;
}

// pandas refuses numbers it cannot hold; where one is the reason, the user
// reads which instead of the reader's error. Any other error stands.
Went explain_refusal(PyObject* globals, const Conversion& conversion) {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
    return Went::failed;
  }
  refs::CaughtException caught = refs::CaughtException::take();
  Ref json = global(globals, Main::name_json);
  Ref refusal;
  int explained = json ? explain_refused_text(json.get(), conversion.text.get(), refusal) : -1;
  if (explained == 0) {
    caught.restore();
    return Went::failed;
  }
  if (explained < 0) {
    _PyErr_ChainExceptions(caught.type.release(), caught.value.release(), caught.traceback.release());
    return Went::failed;
  }
  return refused(Reason::text(std::move(refusal)));
}

// Precise float parsing: the default parser changes some decimal fractions
// in their last bit, and the rewrite would store the changed numbers.
Went read_description(runtime::Frame& frame, PyObject* globals, const Conversion& conversion) {
  frame.set_line(line::change_info_file::read_description);
  Ref read_json = attribute(global(globals, Main::name_pd), Main::name_read_json);
  if (!read_json) {
    return Went::failed;
  }
  Ref table = call(read_json, {frame.local(local_imgfile)},
                   {{Main::name_orient, constants::get(Main::value_index)}, {Main::name_precise_float, Py_True}});
  Ref data = call(attribute(table, Main::name_to_dict));
  if (!data) {
    Went status = table ? Went::failed : explain_refusal(globals, conversion);
    if (status == Went::failed && !PyErr_ExceptionMatches(PyExc_KeyError)) {
      note_raised(Main::text_description_unreadable);
    }
    return status;
  }
  frame.set_local(local_data, data.release());
  return Went::on;
}

Ref description(const runtime::Frame& frame) { return item(local(frame, local_data), constants::get(Global::int_0)); }

int remove_layer_positions(runtime::Frame& frame, Conversion& conversion) {
  frame.set_line(line::change_info_file::layer_loop);
  Ref layers = item(description(frame), constants::get(Main::name_Layers));
  conversion.layer_count = layers && PyList_Check(layers.get()) ? PyList_GET_SIZE(layers.get()) : -1;
  return for_each(frame, layers, local_layer, line::change_info_file::layer_loop, [&](const Ref& layer) {
    frame.set_line(line::change_info_file::remove_layer_position);
    Ref pop = attribute(layer, Main::name_pop);
    if (effect(call(pop, {constants::get(Main::name_LayerStartPosZInUM)})) < 0) {
      return -1;
    }
    ++conversion.layers_done;
    return 0;
  });
}

int remove_recipe(runtime::Frame& frame) {
  frame.set_line(line::change_info_file::remove_recipe);
  Ref pop = attribute(description(frame), Main::name_pop);
  return effect(call(pop, {constants::get(Main::name_Recipe)}));
}

// The archive is closed before its member stream, and both before the
// rewrite replaces the archive file. The file itself, and its lock, stay held
// for the rewrite.
int close_description(runtime::Frame& frame) {
  frame.set_line(line::change_info_file::close_archive);
  if (effect(call(attribute(local(frame, local_archive), Main::name_close))) < 0) {
    return -1;
  }
  frame.set_line(line::change_info_file::close_description);
  return effect(call(attribute(local(frame, local_imgfile), Main::name_close)));
}

// Nothing is written that would not read back as the description read: the
// converted description must keep every value of the member's text. The
// text goes to the check, which lets go of it once json has read it: the
// description stream is closed, so nothing else holds it, and pandas'
// reading is then the one copy of a long description left for the rewrite.
Went write_back(runtime::Frame& frame, PyObject* globals, Conversion& conversion) {
  frame.set_line(line::change_info_file::save);
  Ref json = global(globals, Main::name_json);
  Ref written = description(frame);
  if (!json || !written) {
    return Went::failed;
  }
  Ref refusal;
  int changed = check_description(json.get(), std::move(conversion.text), written.get(), refusal);
  if (changed != 0) {
    conversion.begun.reset();
    return changed < 0 ? Went::failed : refused(Reason::text(std::move(refusal)));
  }
  Ref save = global(globals, Main::name_save_data);
  Ref path = save ? first_path(frame) : Ref();
  if (!path) {
    return Went::failed;
  }
  // The program's own rewrite gets the archive this conversion holds; any
  // other callable bound to the name gets what the name's callers pass.
  if (runtime::native_impl_of(save.get()) == &save_data) {
    return went(effect(Ref::steal(save_data_holding(save.get(), path.get(), frame.local(local_data), conversion.held,
                                                    std::move(conversion.begun)))));
  }
  conversion.begun.reset();
  return went(effect(call(save, {path.get(), frame.local(local_data)})));
}

Went convert(runtime::Frame& frame, PyObject* globals, Conversion& conversion) {
  BusyWindow busy;
  note_conversion_begun();
  Went status = open_archive(frame, globals, conversion);
  bench_mark("opened");
  if (status == Went::on) {
    status = open_description(frame, globals, conversion);
  }
  bench_mark("description read");
  if (status == Went::on) {
    status = went(window_turn(conversion));
  }
  if (status == Went::on) {
    status = read_description(frame, globals, conversion);
  }
  if (status == Went::on) {
    status = went(window_turn(conversion));
  }
  if (status == Went::on &&
      (remove_layer_positions(frame, conversion) < 0 || remove_recipe(frame) < 0 || close_description(frame) < 0)) {
    status = Went::failed;
  }
  if (status != Went::on) {
    conversion.begun.reset();
    return status;
  }
  return write_back(frame, globals, conversion);
}

// Entry 0 of the mapping the conversion read (borrowed), or null when there
// is none.
PyObject* read_description_entry(const runtime::Frame& frame) {
  PyObject* data = frame.local(local_data);
  PyObject* entry =
      data != nullptr && PyDict_Check(data) ? PyDict_GetItem(data, constants::get(Global::int_0)) : nullptr;
  return entry != nullptr && PyDict_Check(entry) ? entry : nullptr;
}

// Whether that entry holds `key`: 0 or 1, or -1 with an exception set.
int description_has(const runtime::Frame& frame, Main key) {
  PyObject* entry = read_description_entry(frame);
  return entry != nullptr ? PyDict_Contains(entry, constants::get(key)) : 0;
}

// "layer 3 of 5 has no LayerStartPosZInUM; ..." for the layer that stopped
// the loop.
Ref missing_layer_position(const Conversion& conversion) {
  Ref number = Ref::steal(PyLong_FromSsize_t(conversion.layers_done + 1));
  Ref count = Ref::steal(PyLong_FromSsize_t(conversion.layer_count));
  return formatted(Main::text_layer_has_no_position, {number.get(), count.get()});
}

// What the refusal's second line says: which entry is missing and where,
// read off the step the KeyError stopped at.
Ref missing_entry(const runtime::Frame& frame, const Conversion& conversion, int stopped_at) {
  namespace step = line::change_info_file;
  auto text = [](Main slot) { return Ref::borrow(constants::get(slot)); };
  if (stopped_at == step::open_description) {
    return text(Main::text_no_description_member);
  }
  if (stopped_at == step::layer_loop) {
    return text(read_description_entry(frame) != nullptr ? Main::text_no_layers : Main::text_description_not_an_object);
  }
  if (stopped_at == step::remove_layer_position || stopped_at == step::remove_recipe) {
    int has_recipe = description_has(frame, Main::name_Recipe);
    if (has_recipe < 0) {
      return Ref();
    }
    // Not one position removed and no Recipe: a description converted before.
    if (conversion.layers_done == 0 && !has_recipe) {
      return text(Main::text_already_converted);
    }
    return stopped_at == step::remove_recipe ? text(Main::text_no_recipe) : missing_layer_position(conversion);
  }
  return text(Main::text_key_missing);
}

// The except clause for KeyError: the message, then the description in the
// state the conversion left it, or None when none was read (no pcbj.info).
PyObject* report_strange_version(runtime::Frame& frame, PyObject* globals, const Conversion& conversion) {
  frame.add_traceback_entry();
  refs::CaughtException caught = refs::CaughtException::take();
  refs::HandledException handling(caught.value.get());
  int stopped_at = frame.line();
  frame.set_line(line::change_info_file::report_strange_version);
  Went strange =
      refused(Reason::of(Main::text_strange_file_version), Reason::text(missing_entry(frame, conversion, stopped_at)));
  if (strange == Went::failed || outcome_view().show(globals, Outcome::refused(strange.refusal)) < 0) {
    return nullptr;
  }
  frame.set_line(line::change_info_file::return_description);
  PyObject* data = frame.local(local_data);
  return Py_NewRef(data != nullptr ? data : Py_None);
}

// A refusal shown where the step that refused left the frame's line: a
// failure to show it is reported there.
PyObject* show_refusal(PyObject* globals, const Refusal& refusal) {
  return outcome_view().show(globals, Outcome::refused(refusal)) < 0 ? nullptr : Py_NewRef(Py_None);
}

}  // namespace

PyObject* change_info_file(PyObject* function, PyObject* const* args) {
  return run_in_frame(function, code_objects().change_info_file,
                      [args](runtime::Frame& frame, PyObject* globals) -> PyObject* {
                        frame.set_local(local_file_path, Py_NewRef(args[0]));
                        Conversion conversion;
                        Went status = convert(frame, globals, conversion);
                        if (status == Went::refused) {
                          return show_refusal(globals, status.refusal);
                        }
                        if (status == Went::on) {
                          return Py_NewRef(Py_None);
                        }
                        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
                          return nullptr;
                        }
                        return report_strange_version(frame, globals, conversion);
                      });
}

}  // namespace app
