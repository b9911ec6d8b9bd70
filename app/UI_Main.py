"""The form of Dove's main window.

`Ui_MainWindow.setupUi` builds the window's widgets inside the main window it
is given and keeps them as attributes: `pushButton` (browse), `label` (the end
of the chosen archive's path), `pushButton_2` (run), `textBrowser` (the
read-only message area) and `pushButton_3` (finish).
"""
from PyQt6 import QtCore, QtWidgets


class Ui_MainWindow:
    def setupUi(self, MainWindow):
        MainWindow.setObjectName("MainWindow")
        MainWindow.setWindowTitle("Dove \N{EM DASH} job archive converter")
        MainWindow.setMinimumSize(560, 320)
        MainWindow.resize(640, 380)

        self.centralwidget = QtWidgets.QWidget(MainWindow)
        self.centralwidget.setObjectName("centralwidget")
        layout = QtWidgets.QVBoxLayout(self.centralwidget)
        layout.setContentsMargins(12, 12, 12, 12)
        layout.setSpacing(10)

        self.archiveCaption = QtWidgets.QLabel("Job archive:", self.centralwidget)
        self.pushButton = QtWidgets.QPushButton("&Browse\N{HORIZONTAL ELLIPSIS}", self.centralwidget)
        self.pushButton.setObjectName("pushButton")
        self.pushButton.setToolTip("Choose the job archive to convert")
        self.label = QtWidgets.QLabel(self.centralwidget)
        self.label.setObjectName("label")
        self.label.setSizePolicy(QtWidgets.QSizePolicy.Policy.Expanding,
                                 QtWidgets.QSizePolicy.Policy.Preferred)
        self.label.setFrameShape(QtWidgets.QFrame.Shape.StyledPanel)
        self.label.setTextInteractionFlags(QtCore.Qt.TextInteractionFlag.TextSelectableByMouse)
        self.label.setToolTip("The end of the chosen archive's path")
        archive_row = QtWidgets.QHBoxLayout()
        archive_row.addWidget(self.archiveCaption)
        archive_row.addWidget(self.label, 1)
        archive_row.addWidget(self.pushButton)
        layout.addLayout(archive_row)

        self.pushButton_2 = QtWidgets.QPushButton("&Run", self.centralwidget)
        self.pushButton_2.setObjectName("pushButton_2")
        self.pushButton_2.setToolTip("Convert the chosen job archive")
        run_row = QtWidgets.QHBoxLayout()
        run_row.addStretch(1)
        run_row.addWidget(self.pushButton_2)
        layout.addLayout(run_row)

        self.messageCaption = QtWidgets.QLabel("&Messages:", self.centralwidget)
        self.textBrowser = QtWidgets.QTextBrowser(self.centralwidget)
        self.textBrowser.setObjectName("textBrowser")
        self.textBrowser.setReadOnly(True)
        self.messageCaption.setBuddy(self.textBrowser)
        layout.addWidget(self.messageCaption)
        layout.addWidget(self.textBrowser, 1)

        self.pushButton_3 = QtWidgets.QPushButton("&Finish", self.centralwidget)
        self.pushButton_3.setObjectName("pushButton_3")
        self.pushButton_3.setToolTip("Close Dove")
        finish_row = QtWidgets.QHBoxLayout()
        finish_row.addStretch(1)
        finish_row.addWidget(self.pushButton_3)
        layout.addLayout(finish_row)

        MainWindow.setCentralWidget(self.centralwidget)
        MainWindow.setTabOrder(self.pushButton, self.pushButton_2)
        MainWindow.setTabOrder(self.pushButton_2, self.textBrowser)
        MainWindow.setTabOrder(self.textBrowser, self.pushButton_3)
        self.pushButton.setFocus()
