"""Converts the archive named by the first argument while a thread posts an
exception to the main thread at the moment named by the second argument:
"temporary", as soon as the temporary archive exists (the member copy has
begun, and the description may still be read), or "rewrite", once save_data
is on the main thread's stack. The conversion stops there, wherever it
stands."""
import ctypes
import os
import sys
import threading
import time
import traceback


def rewrite_running(main_thread):
    frame = sys._current_frames().get(main_thread)
    while frame is not None:
        if frame.f_code.co_name == "save_data":
            return True
        frame = frame.f_back
    return False


def post_at(moment, path, main_thread):
    reached = {"temporary": lambda: os.path.exists(path + ".tmp"),
               "rewrite": lambda: rewrite_running(main_thread)}[moment]
    while not reached():
        time.sleep(0.0005)
    ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(main_thread), ctypes.py_object(KeyboardInterrupt))


def drive(s):
    path, moment = sys.argv[1:3]
    poster = threading.Thread(target=post_at, args=(moment, path, threading.get_ident()))
    poster.start()
    try:
        s.main.change_info_file([path])
        s.record("outcome", "returned")
    except KeyboardInterrupt as error:
        s.record("outcome", [f.name for f in traceback.extract_tb(error.__traceback__)][1:3])
    poster.join()
    s.record("temp_left", os.path.lexists(path + ".tmp"))
