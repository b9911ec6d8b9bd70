"""The form of Dove's main window.

`Ui_MainWindow.setupUi` builds the window's widgets inside the main window it
is given and keeps them as attributes: `pushButton` (browse), `label` (the end
of the chosen archive's path), `pushButton_2` (run), `textBrowser` (the
read-only message area) and `pushButton_3` (finish).
"""
from PyQt6 import QtCore, QtWidgets


def _button(parent, name, caption, tip):
    button = QtWidgets.QPushButton(caption, parent)
    button.setObjectName(name)
    button.setToolTip(tip)
    return button


def _at_the_right(widget):
    row = QtWidgets.QHBoxLayout()
    row.addStretch(1)
    row.addWidget(widget)
    return row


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
        self.pushButton = _button(self.centralwidget, "pushButton", "&Browse\N{HORIZONTAL ELLIPSIS}",
                                  "Choose the job archive to convert")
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

        self.pushButton_2 = _button(self.centralwidget, "pushButton_2", "&Run",
                                    "Convert the chosen job archive")
        layout.addLayout(_at_the_right(self.pushButton_2))

        self.messageCaption = QtWidgets.QLabel("&Messages:", self.centralwidget)
        self.textBrowser = QtWidgets.QTextBrowser(self.centralwidget)
        self.textBrowser.setObjectName("textBrowser")
        self.textBrowser.setReadOnly(True)
        self.messageCaption.setBuddy(self.textBrowser)
        layout.addWidget(self.messageCaption)
        layout.addWidget(self.textBrowser, 1)

        self.pushButton_3 = _button(self.centralwidget, "pushButton_3", "&Finish", "Close Dove")
        layout.addLayout(_at_the_right(self.pushButton_3))

        MainWindow.setCentralWidget(self.centralwidget)
        MainWindow.setTabOrder(self.pushButton, self.pushButton_2)
        MainWindow.setTabOrder(self.pushButton_2, self.textBrowser)
        MainWindow.setTabOrder(self.textBrowser, self.pushButton_3)
        self.pushButton.setFocus()
