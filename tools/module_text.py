"""Reads the module __main__ from its text (app/dove.py): its line list and
its functions.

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

The text is also where each function is stated: its name, first line,
parameters, local variables and docstring are what the runtime's own compiler
makes of it, and the program's code objects, function objects, the locals'
indices and the constants that hold the names, variables and docstrings all
come from that reading (--functions, a header of lists for the C++
preprocessor). A function whose shape the native functions cannot give (a
default, a keyword-only, positional-only or variadic parameter, a generator,
a variable shared with another function) is refused.

Usage: /usr/bin/python3.11 tools/module_text.py SOURCE --header OUT.h --json OUT.json --functions OUT.h
"""
import argparse
import ast
import inspect
import io
import json
import os
import re
import sys
import tokenize
import types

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


def parse(text, filename):
    try:
        return ast.parse(text, filename)
    except SyntaxError as error:
        raise SourceError(error.lineno, error.msg) from None


def source_lines(text, filename="<text>"):
    """{function: {name: line}}, functions in the order of the text."""
    return read_module(text, filename)[0]


def module_functions(text, filename="<text>"):
    """The code objects of the text, in the order of their names."""
    return read_module(text, filename)[1]


def read_module(text, filename="<text>"):
    tree = parse(text, filename)
    scopes = read_scopes(tree)
    place_marks(scopes, read_marks(text))
    lines = {scope.name: scope.lines for scope in scopes}
    return lines, read_functions(tree, scopes, filename)


class Function:
    """One code object of the module: what the program's own code object
    and function object give frames, tracebacks and introspection."""

    def __init__(self, scope, code, docstring):
        self.id = scope.name
        self.name = code.co_name
        self.first = scope.first
        self.kind = MODULE if scope.name == MODULE else "function"
        self.parameters = list(code.co_varnames[:code.co_argcount])
        self.variables = list(code.co_varnames)
        self.docstring = docstring

    def facts(self):
        return {"name": self.name, "first": self.first, "kind": self.kind, "parameters": self.parameters,
                "variables": self.variables, "docstring": self.docstring}


# What a native function cannot be: it takes its arguments by position, with
# none left out, and runs to its end in one call.
UNSUPPORTED_FLAGS = (inspect.CO_VARARGS | inspect.CO_VARKEYWORDS | inspect.CO_GENERATOR | inspect.CO_COROUTINE
                     | inspect.CO_ASYNC_GENERATOR | inspect.CO_ITERABLE_COROUTINE)


def code_objects_by_name(code):
    """Every code object inside `code`, by name; the module's is `code`."""
    found = {code.co_name: code}
    for constant in code.co_consts:
        if isinstance(constant, types.CodeType):
            found.update(code_objects_by_name(constant))
    return found


def definitions(tree):
    """The nodes that start a function, by the name read_scopes gives it."""
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            found[node.name] = node
        elif isinstance(node, ast.Lambda):
            found[LAMBDA] = node
    return found


def check_shape(scope, code, node):
    arguments = getattr(node, "args", None)
    if (code.co_posonlyargcount or code.co_kwonlyargcount or code.co_flags & UNSUPPORTED_FLAGS
            or (arguments is not None and (arguments.defaults or arguments.kw_defaults))):
        raise SourceError(scope.first, f"{scope.name} is not a plain function of positional parameters without "
                                       "defaults, which is all a native function can be")
    if code.co_freevars or code.co_cellvars:
        raise SourceError(scope.first, f"{scope.name} shares variables with another function, which a native "
                                       "function cannot")


# The names the compiler gives the code objects of the module and a lambda.
CODE_NAMES = {MODULE: "<module>", LAMBDA: "<lambda>"}


def compiled(tree, filename):
    try:
        return compile(tree, filename, "exec")
    except SyntaxError as error:
        raise SourceError(error.lineno, error.msg) from None


def read_functions(tree, scopes, filename):
    codes = code_objects_by_name(compiled(tree, filename))
    nodes = definitions(tree)
    functions = []
    for scope in scopes:
        code = codes[CODE_NAMES.get(scope.name, scope.name)]
        node = nodes.get(scope.name)
        if node is not None:
            check_shape(scope, code, node)
        docstring = ast.get_docstring(node, clean=False) if isinstance(node, ast.FunctionDef) else None
        functions.append(Function(scope, code, docstring))
    return sorted(functions, key=lambda function: function.name)


def header_text(lines, source_name):
    out = [f"// The source lines of the module __main__, read from {source_name} by",
           "// tools/module_text.py: each statement's line, named once. Made by the build;",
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


def cxx_literal(text):
    """`text` as a C++ string literal of its UTF-8 bytes."""
    out = ['"']
    for byte in text.encode("utf-8", "surrogatepass"):
        character = chr(byte)
        if character in '\\"?':
            out.append("\\" + character)
        elif character == "\n":
            out.append("\\n")
        elif 0x20 <= byte < 0x7F:
            out.append(character)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def docstring_token(function):
    return "docstring" if function.docstring is not None else "no_docstring"


def functions_header_text(functions, source_name):
    text_order = sorted((f for f in functions if f.kind != MODULE), key=lambda function: function.first)
    out = [f"// The code objects of the module __main__ as its text, {source_name}, defines them:",
           "// read by tools/module_text.py, which takes what the runtime's own compiler makes",
           "// of the text. Made by the build; edit the text instead.",
           "#pragma once",
           "",
           "// X(id, first line, parameter count, kind, variables, docstring) for each code",
           "// object, in the order of their names, which is the order they are made in.",
           "// kind is `function` or `module`; variables is `variables` when",
           "// DOVE_VARIABLES_<id> lists any, else `no_variables`; docstring is `docstring`",
           "// when DOVE_DOCSTRING_<id> states one, else `no_docstring`.",
           "#define DOVE_CODE_OBJECTS(X) \\"]
    for function in functions:
        variables = "variables" if function.variables else "no_variables"
        out.append(f"  X({function.id}, {function.first}, {len(function.parameters)}, {function.kind}, {variables}, "
                   f"{docstring_token(function)}) \\")
    out += ["", "", "// X(id, docstring) for each function object, in the order of the text.",
            "#define DOVE_FUNCTIONS(X) \\"]
    out += [f"  X({function.id}, {docstring_token(function)}) \\" for function in text_order]
    out += ["", "", "// Each code object's name.", *(f"#define DOVE_NAME_{f.id} {cxx_literal(f.name)}" for f in functions)]
    out += ["", "// X(variable) for each local variable, parameters first, in the order of the",
            "// code object's variable names; the index of one is its place in the list."]
    for function in functions:
        out.append(f"#define DOVE_VARIABLES_{function.id}(X)" + "".join(f" X({name})" for name in function.variables))
    out += ["", "// The docstrings, exactly."]
    out += [f"#define DOVE_DOCSTRING_{f.id} {cxx_literal(f.docstring)}" for f in functions if f.docstring is not None]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("--header", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--functions", required=True)
    options = parser.parse_args()
    with open(options.source, encoding="utf-8") as f:
        text = f.read()
    try:
        lines, functions = read_module(text, options.source)
    except SourceError as error:
        print(f"{options.source}:{error}", file=sys.stderr)
        return 1
    source_name = os.path.join(os.path.basename(os.path.dirname(options.source)), os.path.basename(options.source))
    for path, content in ((options.header, header_text(lines, source_name)),
                          (options.json, json.dumps(lines, indent=2) + "\n"),
                          (options.functions, functions_header_text(functions, source_name))):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
