"""The program on a real X display (run under xvfb-run): the buttons are
clicked, the dialog typed into and keys pressed with xdotool, as a user
would; and the window's behaviour table of test_window_behaviour, on the
display."""
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import WINDOW_SUPPORT, DrivenCase, ProgramInstall, shows_path
from test_window_behaviour import BehaviourTable, large_archive, small_archive

TEST_OUTPUT = os.environ["DOVE_TEST_OUTPUT"]
WAIT_SECONDS = 30
SETTLE_SECONDS = 0.5


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=WAIT_SECONDS)


def transient_for(window):
    """The window that X window `window` is a transient of, or None."""
    shown = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True, text=True,
                           check=True, timeout=WAIT_SECONDS).stdout
    return int(shown.split("#")[1], 16) if "#" in shown else None


def stacking_order():
    """The top-level windows of the screen, top to bottom."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True,
                          timeout=WAIT_SECONDS).stdout
    return [int(line.split()[0], 16) for line in tree.splitlines() if line.strip().startswith("0x")]


def fresh_screenshot(name):
    os.makedirs(TEST_OUTPUT, exist_ok=True)
    path = os.path.join(TEST_OUTPUT, name)
    if os.path.exists(path):
        os.remove(path)
    return path


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display: run under xvfb-run -a")
class Desktop(unittest.TestCase):
    def setUp(self):
        self.install = ProgramInstall(driven=False)
        self.addCleanup(self.install.cleanup)
        os.replace(self.install.file("UI_Main.py"), self.install.file("dove_real_form.py"))
        shutil.copy2(os.path.join(WINDOW_SUPPORT, "observed_form.py"), self.install.file("UI_Main.py"))

    def start_on_the_display(self, **env):
        """dove on the X server, the test's folder and `env` in its environment."""
        env = dict(os.environ, DOVE_TEST_DIR=self.install.dir, **env)
        env.pop("QT_QPA_PLATFORM", None)
        process = subprocess.Popen([self.install.path], cwd=self.install.dir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def wait_for(self, name, process):
        path = self.install.file(name)
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(path):
            if process.poll() is not None:
                self.fail("dove ended early: %s" % process.stderr.read().decode())
            if time.monotonic() > deadline:
                self.fail("no %s after %d s" % (name, WAIT_SECONDS))
            time.sleep(0.05)
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_click_browse_and_type_a_path(self):
        screenshot = fresh_screenshot("desktop-window.png")
        archive = small_archive(self.install.file("a-job-archive-with-a-rather-long-name-to-cut-on-the-label.zip"))
        process = self.start_on_the_display(DOVE_TEST_SCREENSHOT=screenshot)

        x, y = self.wait_for("window.json", process)["browse_button"]
        xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        dialog = self.wait_for("dialog.json", process)["window"]
        xdotool("windowfocus", "--sync", str(dialog))
        xdotool("type", "--delay", "10", archive)
        xdotool("key", "Return")

        _, err = process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0, err.decode())
        label = self.wait_for("report.json", process)["label"]
        self.assertTrue(shows_path(label, archive), label)
        with open(screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("\nscreenshot of the window: %s" % screenshot)

    def test_run_is_idle_while_the_dialog_is_open_and_a_conversion_shows_progress(self):
        screenshot = fresh_screenshot("window-converting.png")
        archive = self.install.file("large.zip")
        large_archive(archive)
        process = self.start_on_the_display(DOVE_TEST_SCREENSHOT=screenshot, DOVE_TEST_CONVERT="1")

        window = self.wait_for("window.json", process)
        xdotool("mousemove", "--sync", *map(str, window["browse_button"]), "click", "1")
        dialog = self.wait_for("dialog.json", process)
        # Away from the run button, which the dialog may cover on a display
        # without a window manager.
        left, top, width, _ = window["window"]
        xdotool("windowmove", "--sync", str(dialog["window"]), str(left + width + 20), str(top))
        xdotool("mousemove", "--sync", *map(str, window["run_button"]), "click", "1")
        open(self.install.file("run-clicked"), "w").close()
        while_open = self.wait_for("while-open.json", process)
        xdotool("windowfocus", "--sync", str(dialog["window"]))
        xdotool("type", "--delay", "10", archive)
        xdotool("key", "Return")
        self.wait_for("chosen.json", process)
        xdotool("mousemove", "--sync", *map(str, window["run_button"]), "click", "1")
        open(self.install.file("run-clicked-again"), "w").close()

        _, err = process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0, err.decode())
        report = self.wait_for("report.json", process)
        print("\nwhile the dialog was open: %s; after the run: %s" % (while_open, report))
        self.assertGreater(while_open["presses"], 0, "the click on run never reached the window")
        self.assertEqual(while_open["message"], "", "run did something while the dialog was open")
        self.assertEqual(while_open["enabled"], [False, False, False])
        self.assertEqual(report["message"], "the data saved succesfully")
        self.assertTrue(report["progress_seen"], "no progress bar during the conversion")
        self.assertTrue(report["shot_while_converting"], "the conversion ended before the screenshot")
        with open(screenshot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("\nscreenshot of the window converting: %s" % screenshot)


    def test_the_dialog_stays_above_the_window_and_return_presses_run(self):
        archive = small_archive(self.install.file("job.zip"))
        process = self.start_on_the_display(DOVE_TEST_KEYS="1")

        window = self.wait_for("window.json", process)
        xdotool("mousemove", "--sync", *map(str, window["browse_button"]), "click", "1")
        dialog = self.wait_for("dialog.json", process)
        transient = transient_for(dialog["window"])
        # A click on the window, beside the dialog: the window system keeps
        # the dialog, the window's transient, above it.
        left, top, width, height = window["window"]
        xdotool("windowmove", "--sync", str(dialog["window"]), str(left + width // 2), str(top + height // 2))
        before = stacking_order()
        xdotool("mousemove", "--sync", str(left + 20), str(top + height - 20), "click", "1")
        time.sleep(SETTLE_SECONDS)  # for the click to come through, and what follows it
        order = stacking_order()
        xdotool("windowfocus", "--sync", str(dialog["window"]))
        xdotool("type", "--delay", "10", archive)
        xdotool("key", "Return")
        chosen = self.wait_for("chosen.json", process)
        xdotool("key", "Return")
        open(self.install.file("return-pressed"), "w").close()

        _, err = process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0, err.decode())
        report = self.wait_for("report.json", process)
        self.assertEqual(transient, window["id"], "the dialog is no transient of the window")
        frames = [w for w in order if w in (window["id"], dialog["window"])]
        self.assertEqual(frames[:1], [dialog["window"]], "the window came above the dialog: %s, before the click %s"
                         % (order, before))
        self.assertEqual(chosen["focus"], "pushButton_2", "focus after the choice")
        self.assertEqual(report, {"message": "the data saved succesfully", "focus": "pushButton_2"})


# Screenshots of the window idle, after a refusal and after a drop, in the
# states the behaviour table leaves it.
@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display: run under xvfb-run -a")
class DesktopBehaviour(BehaviourTable, DrivenCase):
    env = {"QT_QPA_PLATFORM": "xcb", "DOVE_TEST_SCREENSHOTS": TEST_OUTPUT}

    def test_behaviour_table(self):
        shots = [fresh_screenshot(name) for name in ("window-idle.png", "window-refusal.png",
                                                     "window-drop-summary.png")]
        super().test_behaviour_table()
        for shot in shots:
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", shot)
            print("\nscreenshot: %s" % shot)


if __name__ == "__main__":
    unittest.main()
