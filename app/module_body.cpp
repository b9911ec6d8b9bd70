// The module body of __main__: it imports what the converter needs, defines
// the application's functions, builds the main window from the form, connects
// the buttons and runs the event loop. Its normal end is the SystemExit that
// carries the event loop's result.
#include "app/module_body.h"

#include "app/code_objects.h"
#include "app/functions.h"
#include "app/handler_guard.h"
#include "app/source_lines.h"
#include "app/statements.h"
#include "app/warm_up.h"
#include "app/window.h"
#include "runtime/compiled_modules.h"
#include "runtime/frame.h"
#include "runtime/kept.h"
#include "runtime/names.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;

struct Body {
  PyObject* module;
  PyObject* globals;  // the module's dictionary
};

// What the runtime's own import would have put there for a module loaded by
// the compiled-module loader.
int bind_loader_globals(PyObject* globals) {
  PyObject* loader = reinterpret_cast<PyObject*>(runtime::module_loader_type());
  if (PyDict_SetItem(globals, constants::get(Main::name_dunder_compiled), runtime::kept().compilation_info) < 0 ||
      PyDict_SetItem(globals, constants::get(Global::name_dunder_package), Py_None) < 0) {
    return -1;
  }
  int has_builtins = PyDict_Contains(globals, constants::get(Global::name_dunder_builtins));
  if (has_builtins < 0) {
    return -1;
  }
  if (!has_builtins &&
      PyDict_SetItem(globals, constants::get(Global::name_dunder_builtins), runtime::kept().builtins_module) < 0) {
    return -1;
  }
  if (PyDict_SetItem(globals, constants::get(Global::name_dunder_loader), loader) < 0 ||
      PyDict_SetItem(globals, constants::get(Global::name_dunder_spec), Py_None) < 0) {
    return -1;
  }
  return 0;
}

// A standard module imported by the runtime's plain import on first use and
// held for the rest of the process (borrowed).
PyObject* kept_module(PyObject*& held, PyObject* name) {
  if (held == nullptr) {
    held = PyImport_Import(name);
  }
  return held;
}

PyObject* site_module = nullptr;
PyObject* os_module = nullptr;
PyObject* sys_module = nullptr;

// Imported for its side effects only; without it the start fails here.
int import_bootstrap(Body&) {
  if (kept_module(site_module, constants::get(Global::name_site)) == nullptr) {
    return -1;
  }
  return effect(call(Ref::borrow(runtime::import_function()), {constants::get(Main::name_pywin32_bootstrap)}));
}

int bind_file_globals(Body& body) {
  PyObject* globals = body.globals;
  Ref annotations = Ref::steal(PyDict_New());
  if (!annotations || PyDict_SetItem(globals, constants::get(Global::name_dunder_doc), Py_None) < 0 ||
      PyDict_SetItem(globals, constants::get(Main::name_dunder_file), constants::get(Main::module_source_path)) < 0 ||
      PyDict_SetItem(globals, constants::get(Main::name_dunder_cached), Py_None) < 0) {
    return -1;
  }
  return bind(globals, Main::name_dunder_annotations, annotations);
}

int import_as(Body& body, Main module_name, Main bound_name) {
  Ref module = Ref::steal(runtime::import_module(constants::get(module_name), body.globals, nullptr));
  return bind(body.globals, bound_name, module);
}

// `from module import a, b, ...`: every name of the from-list is bound under
// its own name, each before the next is taken.
int import_names(Body& body, Main module_name, Main fromlist) {
  PyObject* names = constants::get(fromlist);
  Ref module = Ref::steal(runtime::import_module(constants::get(module_name), body.globals, names));
  if (!module) {
    return -1;
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
    PyObject* name = PyTuple_GET_ITEM(names, i);
    Ref value = Ref::steal(runtime::import_from(module.get(), name));
    if (!value || PyDict_SetItem(body.globals, name, value.get()) < 0) {
      return -1;
    }
  }
  return 0;
}

int import_zipfile(Body& body) { return import_as(body, Main::name_zipfile, Main::name_zipfile); }

int bind_os_and_sys(Body& body) {
  Ref os = Ref::borrow(kept_module(os_module, constants::get(Main::name_os)));
  if (bind(body.globals, Main::name_os, os) < 0) {
    return -1;
  }
  Ref sys = Ref::borrow(kept_module(sys_module, constants::get(Main::name_sys)));
  return bind(body.globals, Main::name_sys, sys);
}

int import_json(Body& body) { return import_as(body, Main::name_json, Main::name_json); }
int import_pandas(Body& body) { return import_as(body, Main::name_pandas, Main::name_pd); }
int import_pyqt6(Body& body) { return import_names(body, Main::name_PyQt6, Main::fromlist_pyqt6); }
int import_pyqt5_widgets(Body& body) { return import_names(body, Main::name_PyQt5_QtWidgets, Main::fromlist_pyqt5); }
int import_form(Body& body) { return import_names(body, Main::name_UI_Main, Main::fromlist_ui_main); }

int define(Body& body, Function which, Main name) {
  return bind(body.globals, name, Ref::steal(make_function(which, body.module)));
}

int define_conversion_and_browse(Body& body) {
  if (define(body, Function::change_info_file, Main::name_change_info_file) < 0 ||
      define(body, Function::save_data, Main::name_save_data) < 0) {
    return -1;
  }
  return define(body, Function::browse_files, Main::name_browse_files);
}

int define_finish(Body& body) { return define(body, Function::finish, Main::name_finish); }

int create_application(Body& body) {
  Ref application_class = attribute(global(body.globals, Main::name_QtWidgets), Main::name_QApplication);
  if (!application_class) {
    return -1;
  }
  Ref argv = attribute(global(body.globals, Main::name_sys), Global::name_argv);
  return bind(body.globals, Main::name_app, call(application_class, {argv.get()}));
}

int create_main_window(Body& body) {
  Ref window_class = attribute(global(body.globals, Main::name_QtWidgets), Main::name_QMainWindow);
  return bind(body.globals, Main::name_MainWindow, call(window_class));
}

int create_form(Body& body) {
  return bind(body.globals, Main::name_ui, call(global(body.globals, Main::name_Ui_MainWindow)));
}

int set_up_form(Body& body) {
  Ref setup = attribute(global(body.globals, Main::name_ui), Main::name_setupUi);
  if (!setup) {
    return -1;
  }
  Ref window = global(body.globals, Main::name_MainWindow);
  return effect(call(setup, {window.get()}));
}

// The program's own additions to the window the form built.
int add_to_window(Body& body) { return prepare_window(body.globals); }

int show_window(Body& body) {
  if (effect(call(attribute(global(body.globals, Main::name_MainWindow), Main::name_show))) < 0) {
    return -1;
  }
  warm_up_when_idle(body.globals);
  return 0;
}

// ui.<button>.clicked.connect, taken before the handler is.
Ref clicked_connect(Body& body, Main button) {
  Ref clicked = attribute(attribute(global(body.globals, Main::name_ui), button), Main::name_clicked);
  return attribute(clicked, Main::name_connect);
}

int connect_guarded(const Ref& connect, const Ref& handler) {
  if (!connect || !handler) {
    return -1;
  }
  Ref guarded = Ref::steal(guard_handler(handler.get()));
  return effect(call(connect, {guarded.get()}));
}

int connect_browse(Body& body) {
  Ref connect = clicked_connect(body, Main::name_pushButton);
  if (!connect) {
    return -1;
  }
  return connect_guarded(connect, global(body.globals, Main::name_browse_files));
}

// Only the connection keeps the run handler.
int connect_run(Body& body) {
  Ref connect = clicked_connect(body, Main::name_pushButton_2);
  if (!connect) {
    return -1;
  }
  return connect_guarded(connect, Ref::steal(make_function(Function::lambda, body.module)));
}

int connect_finish(Body& body) {
  Ref connect = clicked_connect(body, Main::name_pushButton_3);
  if (!connect) {
    return -1;
  }
  return connect_guarded(connect, global(body.globals, Main::name_finish));
}

// The launcher keeps the cyclic collector off through start-up. What start-up
// made lives as long as the process, so it is moved out of the collector's
// sight before the collector runs again, for the event loop and every handler.
int resume_cyclic_collector() {
  Ref gc = Ref::steal(PyImport_Import(constants::get(Main::name_gc)));
  if (effect(call(attribute(gc, Main::name_freeze))) < 0) {
    return -1;
  }
  PyGC_Enable();
  return 0;
}

// sys.exit(app.exec()): raises SystemExit with the event loop's result.
int run_event_loop(Body& body) {
  Ref exit = attribute(global(body.globals, Main::name_sys), Main::name_exit);
  if (!exit) {
    return -1;
  }
  Ref exec = attribute(global(body.globals, Main::name_app), Main::name_exec);
  if (!exec || resume_cyclic_collector() < 0) {
    return -1;
  }
  Ref result = call(exec);
  return effect(call(exit, {result.get()}));
}

// The statements of the body in order, with the source line each records
// before it runs; 0 records none and keeps the line before it.
struct Statement {
  int line;
  int (*run)(Body&);
};

constexpr Statement statements[] = {
    {line::module::import_bootstrap, import_bootstrap},
    {0, bind_file_globals},
    {line::module::import_zipfile, import_zipfile},
    {0, bind_os_and_sys},
    {line::module::import_json, import_json},
    {line::module::import_pandas, import_pandas},
    {line::module::import_pyqt6, import_pyqt6},
    {line::module::import_pyqt5_widgets, import_pyqt5_widgets},
    {line::module::import_form, import_form},
    {0, define_conversion_and_browse},
    {0, define_finish},
    {line::module::create_application, create_application},
    {line::module::create_main_window, create_main_window},
    {line::module::create_form, create_form},
    {line::module::set_up_form, set_up_form},
    {0, add_to_window},
    {line::module::show_window, show_window},
    {line::module::connect_browse, connect_browse},
    {line::module::connect_run, connect_run},
    {line::module::connect_finish, connect_finish},
    {line::module::run_event_loop, run_event_loop},
};

int run_statements(runtime::Frame& frame, Body& body) {
  for (const Statement& statement : statements) {
    if (statement.line != 0) {
      frame.set_line(statement.line);
    }
    if (statement.run(body) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

PyObject* module_body(PyObject* module, const runtime::CompiledModule* /*entry*/) {
  const CodeObjects& codes = code_objects();
  Body body{module, PyModule_GetDict(module)};
  if (body.globals == nullptr || bind_loader_globals(body.globals) < 0) {
    return nullptr;
  }
  if (codes.module == nullptr) {
    PyErr_SetString(PyExc_SystemError, "no code object for the module body of __main__");
    return nullptr;
  }
  return runtime::run_in_frame(codes.module, body.globals, body.globals, [&body](runtime::Frame& frame) {
    return run_statements(frame, body) < 0 ? nullptr : Py_NewRef(body.module);
  });
}

}  // namespace app
