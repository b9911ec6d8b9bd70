"""Records the module's compilation record, __compiled__, and whether its
type refuses to make another."""


def drive(s):
    compiled = s.main.__compiled__
    try:
        type(compiled)()
        refused = False
    except TypeError:
        refused = True
    s.record("compiled", [list(compiled), [compiled.major, compiled.minor, compiled.micro,
                          compiled.releaselevel], type(compiled).__doc__, refused])
