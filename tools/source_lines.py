"""Makes the line list of the module __main__ from its text (app/dove.py).

The program's statements record the lines of that text, and a traceback shows
them. A statement whose line the program records carries a mark on that line
that states the line:

    data[0].pop("Recipe")  # line 31: remove_recipe

The lines are fixed: a mark that no longer stands on the line it states (a
comment added above it, say) is refused, naming both lines, so the text
cannot drift silently.

The name belongs to the function the statement is in (`module` for the
module body). A mark may list several names, separated by commas, and a name
written `SCOPE.NAME` belongs to the function SCOPE that starts on that line
instead: the run button's `lambda`, whose body is an expression, not a
statement. Each function also gets `first`, the line of its `def` (the
module's is 1); a `def` may carry a mark `first` that states it.

Writes the C++ header (namespace app::line::<function>, one constant per
name) and the same list as JSON for the tests.

Usage: /usr/bin/python3.11 tools/source_lines.py SOURCE --header OUT.h --json OUT.json
"""
import argparse
import ast
import io
import json
import os
import re
import sys
import tokenize

MARK = re.compile(r"#\s*line\b(?P<stated>[^:]*):(?P<names>.*)$")
STATED = re.compile(r"^\s*(?P<number>[0-9]+)\s*$")
FIRST = "first"
NAME = re.compile(r"^(?:(?P<scope>[A-Za-z_]\w*)\.)?(?P<name>[A-Za-z_]\w*)$")
MODULE = "module"
LAMBDA = "lambda"


class SourceError(Exception):
    """A text whose marks cannot be placed: the line and what is wrong."""

    def __init__(self, line, message):
        super().__init__(f"{line}: {message}")


class Scope:
    def __init__(self, name, first):
        self.name = name
        self.first = first
        self.statement_lines = set()  # lines on which a statement of this scope starts
        self.expression_line = None  # a lambda's: the line its body starts on
        self.lines = {"first": first}


def read_scopes(tree):
    """The module, then its functions in the order of their first lines."""
    module = Scope(MODULE, 1)
    scopes = {MODULE: module}

    def add(scope):
        if scope.name in scopes:
            raise SourceError(scope.first, f"a second function named {scope.name}")
        scopes[scope.name] = scope
        return scope

    def visit(node, scope):
        if isinstance(node, ast.stmt):
            scope.statement_lines.add(node.lineno)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            scope = add(Scope(node.name, node.lineno))
        elif isinstance(node, ast.Lambda):
            scope = add(Scope(LAMBDA, node.lineno))
            scope.expression_line = node.body.lineno
        for child in ast.iter_child_nodes(node):
            visit(child, scope)

    visit(tree, module)
    return sorted(scopes.values(), key=lambda scope: (scope.name != MODULE, scope.first))


def read_marks(text):
    """(line, [names]) for every mark, in the order of the text."""
    for token in tokenize.generate_tokens(io.StringIO(text).readline):
        if token.type != tokenize.COMMENT:
            continue
        match = MARK.match(token.string)
        if match is None:
            continue
        line = token.start[0]
        stated = STATED.match(match["stated"])
        if stated is None:
            raise SourceError(line, f"the mark {token.string!r} states no line: write '# line {line}: NAME'")
        if int(stated["number"]) != line:
            raise SourceError(line, f"the mark {token.string!r} says line {stated['number']} but stands on line {line}")
        yield line, [name.strip() for name in match["names"].split(",")]


def place_marks(scopes, marks):
    by_name = {scope.name: scope for scope in scopes}
    for line, names in marks:
        for written in names:
            match = NAME.match(written)
            if match is None:
                raise SourceError(line, f"{written!r} is no name")
            if match["scope"] is None and match["name"] == FIRST:
                # A def states its own first line; the function already has it.
                if not any(scope.first == line and scope.name not in (MODULE, LAMBDA) for scope in scopes):
                    raise SourceError(line, "first marks no def")
                continue
            if match["scope"] is not None:
                scope = by_name.get(match["scope"])
                if scope is None:
                    raise SourceError(line, f"no function named {match['scope']}")
            else:
                # The innermost function whose statement starts here.
                owners = [scope for scope in scopes if line in scope.statement_lines]
                if not owners:
                    raise SourceError(line, f"{written} marks no statement")
                scope = max(owners, key=lambda scope: scope.first)
            name = match["name"]
            if line not in scope.statement_lines and line != scope.expression_line:
                raise SourceError(line, f"nothing of {scope.name} starts here")
            if name in scope.lines:
                raise SourceError(line, f"{scope.name}.{name} is already line {scope.lines[name]}")
            scope.lines[name] = line


def source_lines(text, filename="<text>"):
    """{function: {name: line}}, functions in the order of the text."""
    try:
        tree = ast.parse(text, filename)
    except SyntaxError as error:
        raise SourceError(error.lineno, error.msg) from None
    scopes = read_scopes(tree)
    place_marks(scopes, read_marks(text))
    return {scope.name: scope.lines for scope in scopes}


def header_text(lines, source_name):
    out = [f"// The source lines of the module __main__, read from {source_name} by",
           "// tools/source_lines.py: each statement's line, named once. Made by the build;",
           "// edit the marks in the text instead.",
           "#pragma once",
           "",
           "namespace app::line {",
           ""]
    for function, names in lines.items():
        out.append(f"namespace {function} {{")
        out.extend(f"inline constexpr int {name} = {line};" for name, line in names.items())
        out.append(f"}}  // namespace {function}")
        out.append("")
    out.append("}  // namespace app::line")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("--header", required=True)
    parser.add_argument("--json", required=True)
    options = parser.parse_args()
    with open(options.source, encoding="utf-8") as f:
        text = f.read()
    try:
        lines = source_lines(text, options.source)
    except SourceError as error:
        print(f"{options.source}:{error}", file=sys.stderr)
        return 1
    source_name = os.path.join(os.path.basename(os.path.dirname(options.source)), os.path.basename(options.source))
    for path, content in ((options.header, header_text(lines, source_name)),
                          (options.json, json.dumps(lines, indent=2) + "\n")):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
