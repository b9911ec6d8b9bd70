"""Records the window after start-up, its widgets, and the program module's
globals and functions as Python code sees them."""
import builtins
import types


def widget(w, window):
    return {"class": type(w).__module__ + "." + type(w).__name__, "text": getattr(w, "text", lambda: None)(),
            "in_window": w.window() is window, "visible": w.isVisible()}


def function(f):
    code = f.__code__
    return {"name": f.__name__, "qualname": f.__qualname__, "module": f.__module__, "doc": f.__doc__,
            "is_function": type(f) == types.FunctionType, "defaults": f.__defaults__,
            "kwdefaults": f.__kwdefaults__, "closure": f.__closure__,
            "code": [code.co_name, code.co_filename, code.co_firstlineno, code.co_argcount,
                     list(code.co_varnames), hex(code.co_flags)]}


def drive(s):
    main = vars(s.main)
    s.record("title", s.window.windowTitle())
    s.record("window_visible", s.window.isVisible())
    s.record("minimum_size", [s.window.minimumWidth(), s.window.minimumHeight()])
    s.record("widgets", {name: widget(getattr(s.ui, name), s.window)
                         for name in ("pushButton", "label", "pushButton_2", "textBrowser", "pushButton_3")})
    s.record("message_area_read_only", s.ui.textBrowser.isReadOnly())
    s.record("globals", list(main))
    s.record("values", {
        "__name__": main["__name__"], "__doc__": main["__doc__"], "__file__": main["__file__"],
        "__cached__": main["__cached__"], "__annotations__": main["__annotations__"],
        "__package__": main["__package__"], "__spec__": main["__spec__"],
        "__loader__": main["__loader__"].__name__,
        "__compiled__": type(main["__compiled__"]).__name__,
        "__builtins__": main["__builtins__"] is builtins,
        "modules": {name: main[name].__name__
                    for name in ("zipfile", "os", "sys", "json", "pd", "QtCore", "QtGui", "QtWidgets")},
        "classes": {name: main[name].__module__ + "." + main[name].__name__
                    for name in ("QFileDialog", "QApplication", "Ui_MainWindow")},
        "app": type(main["app"]).__module__ + "." + type(main["app"]).__name__,
        "app_is_instance": main["app"] is main["QtWidgets"].QApplication.instance(),
        "MainWindow": main["MainWindow"] is s.window, "ui": main["ui"] is s.ui,
    })
    s.record("functions", {name: function(main[name])
                           for name in ("change_info_file", "save_data", "browse_files", "finish")})
