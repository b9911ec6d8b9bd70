"""Does nothing: the window closes as soon as the event loop runs."""


def drive(s):
    pass
