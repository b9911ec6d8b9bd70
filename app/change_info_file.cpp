// The conversion: reads the job description from the archive's pcbj.info,
// removes the entries that the converted job must not have, and hands the
// result to the archive rewrite. A description that lacks one of them is
// reported in the message area and not written back.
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
enum Local { local_file_path, local_archive, local_imgfile, local_data, local_layer };

Ref first_path(const runtime::Frame& frame) {
  return item(local(frame, local_file_path), constants::get(Global::int_0));
}

int open_description(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::change_info_file::open_archive);
  Ref zip_file = attribute(global(globals, Main::name_zipfile), Main::name_ZipFile);
  if (!zip_file) return -1;
  Ref path = first_path(frame);
  Ref archive = call(zip_file, {path.get(), constants::get(Main::mode_read)});
  if (!archive) return -1;
  frame.set_local(local_archive, archive.new_ref());

  frame.set_line(line::change_info_file::open_description);
  Ref member = call(attribute(archive, Main::name_open), {constants::get(Main::member_pcbj_info)});
  if (!member) return -1;
  frame.set_local(local_imgfile, member.release());
  return 0;
}

// Precise float parsing: the default parser changes some decimal fractions
// in their last bit, and the rewrite would store the changed numbers.
int read_description(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::change_info_file::read_description);
  Ref read_json = attribute(global(globals, Main::name_pd), Main::name_read_json);
  if (!read_json) return -1;
  Ref table = call(read_json, {frame.local(local_imgfile)},
                   {{Main::name_orient, constants::get(Main::value_index)}, {Main::name_precise_float, Py_True}});
  Ref data = call(attribute(table, Main::name_to_dict));
  if (!data) return -1;
  frame.set_local(local_data, data.release());
  return 0;
}

Ref description(const runtime::Frame& frame) {
  return item(local(frame, local_data), constants::get(Global::int_0));
}

int remove_layer_positions(runtime::Frame& frame) {
  frame.set_line(line::change_info_file::layer_loop);
  Ref layers = item(description(frame), constants::get(Main::name_Layers));
  return for_each(frame, layers, local_layer, line::change_info_file::layer_loop, [&frame](const Ref& layer) {
    frame.set_line(line::change_info_file::remove_layer_position);
    Ref pop = attribute(layer, Main::name_pop);
    return effect(call(pop, {constants::get(Main::name_LayerStartPosZInUM)}));
  });
}

int remove_recipe(runtime::Frame& frame) {
  frame.set_line(line::change_info_file::remove_recipe);
  Ref pop = attribute(description(frame), Main::name_pop);
  return effect(call(pop, {constants::get(Main::name_Recipe)}));
}

// The archive is closed before its member stream, and both before the
// rewrite replaces the archive file.
int close_description(runtime::Frame& frame) {
  frame.set_line(line::change_info_file::close_archive);
  if (effect(call(attribute(local(frame, local_archive), Main::name_close))) < 0) return -1;
  frame.set_line(line::change_info_file::close_description);
  return effect(call(attribute(local(frame, local_imgfile), Main::name_close)));
}

int write_back(runtime::Frame& frame, PyObject* globals) {
  frame.set_line(line::change_info_file::save);
  Ref save = global(globals, Main::name_save_data);
  if (!save) return -1;
  Ref path = first_path(frame);
  return effect(call(save, {path.get(), frame.local(local_data)}));
}

int convert(runtime::Frame& frame, PyObject* globals) {
  if (open_description(frame, globals) < 0 || read_description(frame, globals) < 0 ||
      remove_layer_positions(frame) < 0 || remove_recipe(frame) < 0 || close_description(frame) < 0) {
    return -1;
  }
  return write_back(frame, globals);
}

// The except clause for KeyError: the message, then the description in the
// state the conversion left it, or None when none was read (no pcbj.info).
PyObject* report_strange_version(runtime::Frame& frame, PyObject* globals) {
  frame.add_traceback_entry();
  refs::CaughtException caught = refs::CaughtException::take();
  refs::HandledException handling(caught.value.get());
  frame.set_line(line::change_info_file::report_strange_version);
  if (show_message(globals, constants::get(Main::text_strange_file_version)) < 0) return nullptr;
  frame.set_line(line::change_info_file::return_description);
  PyObject* data = frame.local(local_data);
  return Py_NewRef(data != nullptr ? data : Py_None);
}

}  // namespace

PyObject* change_info_file(PyObject* function, PyObject* const* args) {
  return run_in_frame(function, code_objects().change_info_file,
                      [args](runtime::Frame& frame, PyObject* globals) -> PyObject* {
    frame.set_local(local_file_path, Py_NewRef(args[0]));
    if (convert(frame, globals) == 0) return Py_NewRef(Py_None);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
    return report_strange_version(frame, globals);
  });
}

}  // namespace app
