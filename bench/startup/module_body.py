# The program's module body as a plain Python file: the baseline that dove's
# start-up is measured against. Same imports in the same order, the same
# function definitions, the same window and wiring; nothing is tuned here.
import site, pywin32_bootstrap
import zipfile
import os
import sys
import json
import pandas as pd
from PyQt6 import QtCore, QtGui, QtWidgets
from PyQt5.QtWidgets import QFileDialog, QApplication
from UI_Main import Ui_MainWindow


def browse_files():
    app = QApplication(sys.argv)
    file_dialog = QFileDialog()
    file_dialog.setFileMode(QFileDialog.AnyFile)
    file_dialog.setOption(QFileDialog.DontUseNativeDialog)
    filenames = []
    if file_dialog.exec_():
        filenames = file_dialog.selectedFiles()
    global file_path
    file_path = filenames
    ui.label.setText(file_path[0][-55:])
    return file_path


def change_info_file(file_path):
    try:
        path = file_path[0]
        with zipfile.ZipFile(path) as archive, archive.open("pcbj.info") as member:
            data = pd.read_json(member, orient="index", precise_float=True).to_dict()
        for layer in data[0]["Layers"]:
            layer.pop("LayerStartPosZInUM")
        data[0].pop("Recipe")
    except KeyError:
        ui.textBrowser.setPlainText("strange file version.... ( no Recipe parameter in info file)")
        return data
    save_data(path, data[0])


def save_data(path, description):
    temp_path = path + ".tmp"
    try:
        with zipfile.ZipFile(path) as original, open(temp_path, "xb") as file:
            with zipfile.ZipFile(file, "w") as temp:
                temp.comment = original.comment
                for info in original.infolist():
                    if info.filename != "pcbj.info":
                        temp.writestr(info, original.read(info))
                temp.writestr("pcbj.info", json.dumps(description, indent=4).encode("utf-8"))
            file.flush()
            os.fsync(file.fileno())
        os.replace(temp_path, path)
    except BaseException:
        if os.path.exists(temp_path):
            os.remove(temp_path)
        raise
    ui.textBrowser.setPlainText("the data saved succesfully")


def finish():
    sys.exit(app.exec())


app = QtWidgets.QApplication(sys.argv)

MainWindow = QtWidgets.QMainWindow()
ui = Ui_MainWindow()
ui.setupUi(MainWindow)
MainWindow.show()

ui.pushButton.clicked.connect(browse_files)
ui.pushButton_2.clicked.connect(lambda: change_info_file(file_path))
ui.pushButton_3.clicked.connect(finish)

sys.exit(app.exec())
