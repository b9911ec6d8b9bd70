"""Stand-in for pywin32's bootstrap module on systems without pywin32.

Dove imports it at start for its side effects. On Windows, pywin32 uses it to
make its DLLs findable; there is nothing to prepare here.
"""
