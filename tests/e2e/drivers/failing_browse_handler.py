"""Makes the browse handler fail, through the button and by a direct call,
then chooses the executable's own file to show that the window goes on."""
import os


def drive(s):
    main = s.main
    dialog_class = main.QFileDialog
    main.QFileDialog = None
    s.ui.pushButton.click()
    s.record("message", s.ui.textBrowser.toPlainText())
    try:
        main.browse_files()
    except TypeError as e:
        s.record("direct_call", [type(e).__name__, e.__traceback__.tb_next.tb_lineno])
    main.QFileDialog = dialog_class
    s.browse(os.path.abspath("dove"))
    s.record("label_after", s.ui.label.text())
    s.record("chosen_after", os.path.abspath("dove"))
