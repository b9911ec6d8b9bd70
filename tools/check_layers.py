"""Fails on an include of the project's own sources that reaches up a layer.

The order is the design's one line (docs/DESIGN.md) under "## Layout" that starts with
"Layers, top to bottom:"; this script knows no other. A folder may include its
own headers and those of the folders below it. A folder that stands beside
the layers (the build-time tools) may include any layer except the ones that
make up the program itself, since the program is what they help to build.
Includes in angle brackets, and quoted ones that name no folder of the tree
(the runtime's own internal headers), are not the project's and are skipped.
Folders of the order that do not exist yet are fine.

Usage: /usr/bin/python3.11 tools/check_layers.py [ROOT]
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")
SKIPPED_FOLDERS = ("tests", "bench", ".git")
ORDER_LINE = re.compile(r"^Layers, top to bottom: (?P<layers>.*?);(?P<beside>.*)$", re.MULTILINE)
FOLDER_NAME = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# The layers that the program is made of; a tool beside the layers must not
# need them, or building the program would need the program.
PROGRAM_LAYERS = ("launcher", "app")


def read_order(root):
    """The layers top to bottom and the folders beside them, from the design."""
    with open(os.path.join(root, "docs", "DESIGN.md"), encoding="utf-8") as f:
        match = ORDER_LINE.search(f.read())
    if match is None:
        sys.exit("check_layers: docs/DESIGN.md has no line starting 'Layers, top to bottom:'")
    return FOLDER_NAME.findall(match["layers"]), FOLDER_NAME.findall(match["beside"])


def source_files(root):
    for top in sorted(os.listdir(root)):
        if top.startswith("build") or top in SKIPPED_FOLDERS or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def included_folder(root, source, included, known):
    """The top folder of the tree that the include reaches, or None for a
    header that is not the project's."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), included))
    if os.path.exists(os.path.join(root, beside)) and not beside.startswith(".."):
        return beside.split(os.sep)[0]
    first = os.path.normpath(included).split(os.sep)[0]
    return first if first in known else None


def allowed(source_folder, target_folder, layers, beside):
    if source_folder == target_folder:
        return True
    if source_folder in beside:
        return target_folder not in PROGRAM_LAYERS
    if source_folder not in layers or target_folder not in layers:
        return False
    return layers.index(target_folder) > layers.index(source_folder)


def why(source_folder, target_folder, layers, beside):
    for folder in (source_folder, target_folder):
        if folder not in layers and folder not in beside:
            return f"{folder} has no place in the order"
    return f"{source_folder} may not include {target_folder}"


def violations(root, layers, beside):
    folders = {name for name in os.listdir(root) if os.path.isdir(os.path.join(root, name))}
    known = set(layers) | set(beside) | folders
    for source in source_files(root):
        source_folder = source.split(os.sep)[0]
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                target_folder = included_folder(root, source, match[1], known)
                if target_folder is not None and not allowed(source_folder, target_folder, layers, beside):
                    reason = why(source_folder, target_folder, layers, beside)
                    yield f'{source}:{number}: #include "{match[1]}" ({reason})'


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    layers, beside = read_order(root)
    found = list(violations(root, layers, beside))
    for violation in found:
        print(violation)
    if found:
        print(f"check_layers: {len(found)} include(s) against the order {' > '.join(layers)}", file=sys.stderr)
        return 1
    print(f"check_layers: every include keeps to the order {' > '.join(layers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
