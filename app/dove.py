import site, pywin32_bootstrap  # line 1: import_bootstrap
import zipfile  # line 2: import_zipfile
import os
import sys
import json  # line 5: import_json
import pandas as pd  # line 6: import_pandas
from PyQt6 import QtCore, QtGui, QtWidgets  # line 7: import_pyqt6
from PyQt5.QtWidgets import QFileDialog, QApplication  # line 8: import_pyqt5_widgets
from UI_Main import Ui_MainWindow  # line 9: import_form
from dove_additions import (BusyWindow, HeldArchive, TemporaryArchive, call_off_window, check_description, event_loop_running,
                            give_window_a_turn, guard_handler, missing_entry, prepare_window, show_chosen_path, show_outcome, typed_as_chosen)
def change_info_file(file_path):  # line 12: first
    """
    Extracts the `pcbj.info` file from a zip archive and modifies its contents by removing the 'Recipe' key and the 
    'LayerStartPosZInUM' attribute from each layer. The modified data is then saved back to the archive as 
    'pcbj.info' file. If the archive does not contain a 'pcbj.info' file or if it is in a strange file version 
    (no 'Recipe' parameter), it returns the original data.
    
    Args:
        file_path (str): The full path to the zip archive.
    
    Returns:
        dict: The modified or original data, as a dictionary.
    """
    try:
        with BusyWindow(), HeldArchive(file_path[0]) as archive:  # line 26: open_archive
            imgfile = archive.open("pcbj.info"); give_window_a_turn()  # line 27: open_description
            data = pd.read_json(imgfile, orient="index", precise_float=True).to_dict(); give_window_a_turn()  # line 28: read_description
            for layer in data[0]["Layers"]:  # line 29: layer_loop
                layer.pop("LayerStartPosZInUM")  # line 30: remove_layer_position
            data[0].pop("Recipe")  # line 31: remove_recipe
            archive.close()  # line 32: close_archive
            imgfile.close()  # line 33: close_description
            check_description(imgfile, data[0]); save_data(file_path[0], data)  # line 34: save
    except KeyError:
        show_outcome("strange file version.... ( no Recipe parameter in info file)", missing_entry())  # line 36: report_strange_version
        return data  # line 37: return_description

def save_data(file_path, data):  # line 39: first
    """Saves the given data to the 'pcbj.info' file in the specified ZIP archive file.

Args:
    file_path (str): The path to the ZIP archive file to save the data to.
    data (list): A list of dictionaries representing the data to save to the 'pcbj.info' file.

Returns:
    None
"""

    temp_path = file_path + ".tmp"  # line 50: temp_path

    with HeldArchive(file_path) as original_archive, TemporaryArchive(temp_path) as temp_archive:  # line 52: with_archives
        # copy_members runs this loop on a thread of its own: each member as stored, its CRC-32 checked, and
        # json.dumps(data[0], indent=4) alongside. Meanwhile the window's thread waits here, giving the window its turns.
        for original_file in original_archive.infolist():  # line 55: member_loop
            if original_file.filename != "pcbj.info":  # line 56: skip_description
                temp_archive.copy_member(original_archive, original_file)  # line 57: copy_member
    call_off_window(os.fsync, temp_archive.fileno())  # line 58: flush_to_disk
    original_archive.replace_with(temp_archive)  # line 59: replace_archive
    # Runs before line 58, inside the with statement: the new pcbj.info is temp_archive's last member, read back with the rest before the flush and the replace; tracebacks name it line 61.
    archive = temp_archive; archive.writestr("pcbj.info", json.dumps(data[0], indent=4).encode("utf-8"))  # line 61: write_description
    show_outcome("the data saved succesfully", temp_archive.unchecked_members())  # line 62: report_saved




def browse_files():  # line 67: first
    """Open a file dialog window to select a file and set the file path as a global variable.

    Returns:
        list: A list containing the file path of the selected file.
    """
    with BusyWindow():
        app = QApplication(sys.argv)  # line 74: create_application
        file_dialog = QFileDialog()  # line 75: create_dialog
        file_dialog.setFileMode(QFileDialog.AnyFile)  # line 76: set_file_mode
        file_dialog.setOption(QFileDialog.DontUseNativeDialog)  # line 77: set_option
        filenames = []
        if file_dialog.exec_():  # line 79: run_dialog
            filenames = typed_as_chosen(file_dialog.selectedFiles())  # line 80: selected_files
    global file_path; file_path = filenames
    show_chosen_path(file_path[0] if file_path else None); file_path and ui.textBrowser.setPlainText("")  # line 82: show_choice
    return file_path  # line 83: return_choice
# The text of the module __main__, which the program runs as native code (app/). A statement marked
# "# line N: NAME" stands on line N, the line the program records for it and a traceback shows; the build
# (tools/module_text.py) refuses a mark that no longer stands on its line, and makes app::line and the code objects.
# What the program adds runs natively as the calls named above (a plain run takes them from dove_additions):
# - BusyWindow: while the file dialog is open or a conversion runs, the buttons are off and closing the
#   window waits. prepare_window adds the progress bar, the plain-text path label, drops and Ctrl+C.
# - HeldArchive: the job archive, opened once and locked; the conversion hands it down to save_data.
# - check_description: nothing is written that would not read back as the description that was read.
# - copy_members, call_off_window: the member copy and the flush run off the window's thread. The copy
#   counts the members it could not check (unchecked_members), and finishing temp_archive reads it back
#   and compares it with the job archive before it may replace anything.
# - replace_with: the temporary archive takes the archive's place in one exchange, only over the file that
#   was read. A step that refuses (the archive in use, write-protected or changed meanwhile, a value that
#   would change) says why in the message area, and the function returns None.
# - guard_handler: a failing button shows "error: " and the exception, and the window goes on.

def finish():  # line 100: first
    """Close the PyQt5 application and exit the program.

    This function is typically called when the user clicks a "Close" or "Exit" button in the application.
    It calls the `QApplication.exec()` method to start the event loop and waits for the application to exit.
    Once the application has exited, the function calls `sys.exit()` to exit the program with the return code 0
    (indicating success).

    """
    app.quit() if event_loop_running(app) else sys.exit(app.exec())  # line 109: end_program


# The body's last line is the program's normal end: its SystemExit carries the event loop's result.


app = QtWidgets.QApplication(sys.argv)  # line 115: create_application

MainWindow = QtWidgets.QMainWindow()  # line 117: create_main_window
ui = Ui_MainWindow()  # line 118: create_form
ui.setupUi(MainWindow); prepare_window(MainWindow, ui)  # line 119: set_up_form
MainWindow.show()  # line 120: show_window

ui.pushButton.clicked.connect(guard_handler(browse_files))  # line 122: connect_browse
ui.pushButton_2.clicked.connect(guard_handler(lambda: change_info_file(file_path) if globals().get("file_path") else ui.textBrowser.setPlainText("choose a job archive first")))  # line 123: connect_run, lambda.convert_chosen_archive
ui.pushButton_3.clicked.connect(guard_handler(finish))  # line 124: connect_finish

sys.exit(app.exec())  # line 126: run_event_loop
