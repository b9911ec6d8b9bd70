"""What is read from the module's text: the line list (what a mark names,
and the marks that cannot stand, each refused with its line) and the
functions (what the code objects are made of, and the shapes a native
function cannot take)."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)

import module_text  # noqa: E402

TEXT = textwrap.dedent('''\
    import json  # line 1: import_json
    def convert(path):  # line 2: first
        """A docstring; # line 3: not_a_mark"""
        try:
            data = json.loads(path)  # line 5: read, parse
        except KeyError:
            return None  # line 7: report
    handler = (lambda:
               convert("x"))  # line 9: lambda.call
    sys.exit(0)  # line 10: end
    ''')


def lines_of(text):
    return module_text.source_lines(textwrap.dedent(text))


class MarkedText(unittest.TestCase):
    def test_marks_name_the_lines_of_their_function(self):
        self.assertEqual(lines_of(TEXT), {
            "module": {"first": 1, "import_json": 1, "end": 10},
            "convert": {"first": 2, "read": 5, "parse": 5, "report": 7},
            "lambda": {"first": 8, "call": 9},
        })

    def test_a_mark_belongs_to_the_innermost_function_starting_a_statement_there(self):
        self.assertEqual(lines_of('''\
            def outer():
                def inner(): return 1  # line 2: answer
                return inner  # line 3: give
            '''), {"module": {"first": 1}, "outer": {"first": 1, "give": 3}, "inner": {"first": 2, "answer": 2}})

    def test_marks_that_cannot_stand(self):
        cases = {
            "on a comment line": ("x = 1\n# line 2: nothing\n", 2, "nothing marks no statement"),
            "on a statement's second line": ("x = (1,\n     2)  # line 2: tail\n", 2, "tail marks no statement"),
            "a name twice": ("x = 1  # line 1: same\ny = 2  # line 2: same\n", 2, "module.same is already line 1"),
            "first inside a function": ("def f():\n    return 1  # line 2: first\n", 2, "first marks no def"),
            "no such function": ("x = 1  # line 1: g.x\n", 1, "no function named g"),
            "a function starting elsewhere": ("def f():\n    pass\nx = 1  # line 3: f.x\n", 3, "nothing of f starts here"),
            "not a name": ("x = 1  # line 1: two words\n", 1, "'two words' is no name"),
            "a line moved down": ("# a new comment\nx = 1  # line 1: answer\n", 2,
                                  "the mark '# line 1: answer' says line 1 but stands on line 2"),
            "no line stated": ("x = 1  # line: answer\n", 1,
                               "the mark '# line: answer' states no line: write '# line 1: NAME'"),
            "a line that is no number": ("x = 1  # line one: answer\n", 1,
                                         "the mark '# line one: answer' states no line: write '# line 1: NAME'"),
            "two functions of one name": ("def f(): pass\ndef f(): pass\n", 2, "a second function named f"),
            "no Python": ("x = = 1\n", 1, "invalid syntax"),
        }
        for case, (text, line, message) in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(module_text.SourceError) as raised:
                    module_text.source_lines(text)
                self.assertEqual(str(raised.exception), f"{line}: {message}")


def function_named(name, text):
    return next(function for function in module_text.module_functions(text) if function.name == name)


class Functions(unittest.TestCase):
    def test_each_code_object_as_the_compiler_makes_it(self):
        facts = {function.name: function.facts() for function in module_text.module_functions(TEXT)}
        self.assertEqual(list(facts), ["<lambda>", "<module>", "convert"])
        self.assertEqual(facts["convert"], {"name": "convert", "first": 2, "kind": "function", "parameters": ["path"],
                                            "variables": ["path", "data"],
                                            "docstring": "A docstring; # line 3: not_a_mark"})
        self.assertEqual(facts["<lambda>"], {"name": "<lambda>", "first": 8, "kind": "function", "parameters": [],
                                             "variables": [], "docstring": None})
        self.assertEqual(facts["<module>"], {"name": "<module>", "first": 1, "kind": "module", "parameters": [],
                                             "variables": [], "docstring": None})

    def test_variables_in_the_order_the_function_first_names_them_globals_left_out(self):
        function = function_named("f", textwrap.dedent('''\
            def f(a, b):
                global g
                g = a
                with open(b) as c, open(a) as d:
                    for e in c:
                        pass
                del h
                h = 1
            '''))
        self.assertEqual([function.parameters, function.variables], [["a", "b"], ["a", "b", "c", "d", "e", "h"]])

    def test_functions_no_native_function_can_be(self):
        plain = "is not a plain function of positional parameters without defaults, which is all a native function can be"
        cases = {
            "a default": ("def f(x=1):\n    return x\n", 1, f"f {plain}"),
            "a keyword-only parameter": ("x = 1\ndef f(*, y):\n    pass\n", 2, f"f {plain}"),
            "positional-only parameters": ("def f(y, /):\n    pass\n", 1, f"f {plain}"),
            "variadic parameters": ("def f(**options):\n    pass\n", 1, f"f {plain}"),
            "a generator": ("def f():\n    yield 1\n", 1, f"f {plain}"),
            "a lambda with a default": ("h = lambda x=1: x\n", 1, f"lambda {plain}"),
            "a variable shared with an inner function": (
                "def f():\n    x = 1\n    def g():\n        return x\n    return g\n", 1,
                "f shares variables with another function, which a native function cannot"),
            "what only the compiler refuses": ("x = 1\nreturn x\n", 2, "'return' outside function"),
        }
        for case, (text, line, message) in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(module_text.SourceError) as raised:
                    module_text.module_functions(text)
                self.assertEqual(str(raised.exception), f"{line}: {message}")

    def test_a_docstring_as_a_literal_of_the_same_bytes(self):
        text = 'def f():\n    """Says "\\\\n" and \\t? in Ünïcode ☃\n    """\n'
        function = function_named("f", text)
        literal = module_text.cxx_literal(function.docstring)
        self.assertEqual(literal, '"Says \\"\\\\n\\" and \\011\\? in \\303\\234n\\303\\257code \\342\\230\\203\\n    "')


class Command(unittest.TestCase):
    def run_tool(self, text):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        source = os.path.join(folder.name, "app", "dove.py")
        os.makedirs(os.path.dirname(source))
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        header = os.path.join(folder.name, "out", "app", "source_lines.h")
        listing = os.path.join(folder.name, "out", "source_lines.json")
        functions = os.path.join(folder.name, "out", "constants", "module_functions.h")
        result = subprocess.run([sys.executable, os.path.join(TOOLS, "module_text.py"), source, "--header", header,
                                 "--json", listing, "--functions", functions], capture_output=True, text=True)
        return result, header, listing, functions

    def test_writes_the_headers_and_the_json_from_one_reading(self):
        result, header, listing, functions = self.run_tool(TEXT)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(header, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("namespace app::line {\n", text)
        self.assertIn("namespace convert {\ninline constexpr int first = 2;\ninline constexpr int read = 5;\n"
                      "inline constexpr int parse = 5;\ninline constexpr int report = 7;\n}  // namespace convert\n",
                      text)
        self.assertIn("namespace lambda {\ninline constexpr int first = 8;\ninline constexpr int call = 9;\n", text)
        with open(listing, encoding="utf-8") as f:
            self.assertEqual(json.load(f), lines_of(TEXT))
        with open(functions, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("#define DOVE_CODE_OBJECTS(X) \\\n"
                      "  X(lambda, 8, 0, function, no_variables, no_docstring) \\\n"
                      "  X(module, 1, 0, module, no_variables, no_docstring) \\\n"
                      "  X(convert, 2, 1, function, variables, docstring) \\\n\n", text)
        self.assertIn("#define DOVE_FUNCTIONS(X) \\\n  X(convert, docstring) \\\n  X(lambda, no_docstring) \\\n\n",
                      text)
        self.assertIn('#define DOVE_NAME_lambda "<lambda>"\n', text)
        self.assertIn("#define DOVE_VARIABLES_lambda(X)\n#define DOVE_VARIABLES_module(X)\n"
                      "#define DOVE_VARIABLES_convert(X) X(path) X(data)\n", text)
        self.assertIn('#define DOVE_DOCSTRING_convert "A docstring; # line 3: not_a_mark"\n', text)

    def test_a_refused_mark_names_the_file_and_line_and_writes_nothing(self):
        result, *outputs = self.run_tool("x = 1\n# line 2: nothing\n")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"app/dove\.py:2: nothing marks no statement\n$")
        self.assertFalse(any(os.path.exists(output) for output in outputs))


if __name__ == "__main__":
    unittest.main()
