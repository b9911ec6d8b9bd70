"""Put beside dove as sitecustomize: when the program ends, writes the names
that the module __main__ had bound by then to the file named by the first
argument."""
import atexit
import json
import sys


def record():
    with open(sys.argv[1], "w") as f:
        json.dump(list(vars(sys.modules["__main__"])), f)


atexit.register(record)
