"""Converts the archive named by the first argument while a thread posts an
exception to the main thread as soon as the temporary archive exists: the
rewrite stops there, wherever it stands."""
import ctypes
import os
import sys
import threading
import time
import traceback


def post_when_copying(path, main_thread):
    while not os.path.exists(path + ".tmp"):
        time.sleep(0.0005)
    ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(main_thread), ctypes.py_object(KeyboardInterrupt))


def drive(s):
    path = sys.argv[1]
    poster = threading.Thread(target=post_when_copying, args=(path, threading.get_ident()))
    poster.start()
    try:
        s.main.change_info_file([path])
        s.record("outcome", "returned")
    except KeyboardInterrupt as error:
        s.record("outcome", [f.name for f in traceback.extract_tb(error.__traceback__)][1:3])
    poster.join()
    s.record("temp_left", os.path.lexists(path + ".tmp"))
