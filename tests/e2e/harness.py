"""Starting the built executables as a user would, in a folder of their own."""
import os
import shutil
import subprocess
import tempfile
import textwrap

EXECUTABLE = os.environ["DOVE_EXECUTABLE"]
PROBE = os.environ["DOVE_PROBE"]
CONSTANTS_BLOB = os.environ["DOVE_CONSTANTS_BLOB"]
MODULE_SOURCE_PATH = os.environ["DOVE_MODULE_SOURCE_PATH"]
RUNTIME_EXECUTABLE = os.environ["DOVE_RUNTIME_EXECUTABLE"]
RUNTIME_HOME = os.environ["DOVE_RUNTIME_HOME"]


class Install:
    """A copy of an executable in a fresh folder, with modules beside it."""

    def __init__(self, executable):
        self._dir = tempfile.TemporaryDirectory(prefix="dove-e2e-")
        self.dir = self._dir.name
        self.path = os.path.join(self.dir, os.path.basename(executable))
        shutil.copy2(executable, self.path)

    def add_module(self, name, source):
        with open(os.path.join(self.dir, name + ".py"), "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(source))

    def file(self, name):
        return os.path.join(self.dir, name)

    def run(self, *args, env=None, timeout=60, **kwargs):
        full_env = dict(os.environ)
        full_env.update(env or {})
        kwargs.setdefault("capture_output", True)
        return subprocess.run([self.path, *args], env=full_env, timeout=timeout, cwd=self.dir,
                              **kwargs)

    def cleanup(self):
        self._dir.cleanup()
