"""The type stubs of x2f._core against the module itself: the same public names, the same
members of each class (methods, static methods, properties), and the same parameters, in
order, for every overload. A stub that drifts from the module fails here."""

import ast
import re
from pathlib import Path

import pytest

import x2f
from x2f import _core

STUB = Path(_core.__file__).with_name("_core.pyi")
# Members that pybind11 gives every class, and the documented dunders the stubs do list.
LISTED_DUNDERS = {"__init__", "__len__", "__call__", "__repr__"}


def decorators(node):
    return {d.id if isinstance(d, ast.Name) else d.attr for d in node.decorator_list}


def stub_params(node):
    """(name, has a default) of each parameter but self, in order."""
    args = node.args.posonlyargs + node.args.args
    defaults = [False] * (len(args) - len(node.args.defaults)) + [True] * len(node.args.defaults)
    pairs = [(a.arg, d) for a, d in zip(args, defaults)]
    return tuple(p for p in pairs if p[0] != "self")


def stub_members(cls):
    """name -> (kind, set of parameter tuples) of a stub class, with those of its bases that
    the stubs alone declare (the names starting with _)."""
    members = {}
    classes = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    shared = [classes[b.id] for b in cls.bases
              if isinstance(b, ast.Name) and b.id.startswith("_") and b.id in classes]
    for node in [n for base in shared for n in base.body] + cls.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        marks = decorators(node)
        kind = "property" if "property" in marks else "static" if "staticmethod" in marks \
            else "method"
        entry = members.setdefault(node.name, (kind, set()))
        if kind != "property":
            entry[1].add(stub_params(node))
    return members


def stub_tree():
    return ast.parse(STUB.read_text())


SIGNATURE = re.compile(r"^(?:\d+\. )?(\w+)\((.*)\) -> .*$")


def runtime_params(obj):
    """The parameter tuples of a pybind11 function, read from the signatures that pybind11
    writes at the head of its docstring (one per overload)."""
    found = set()
    for line in (obj.__doc__ or "").splitlines():
        m = SIGNATURE.match(line)
        if not m or m.group(2) == "*args, **kwargs":
            continue
        params = []
        for part in split_top(m.group(2)):
            name, _, rest = part.partition(":")
            if name.strip() != "self":
                params.append((name.strip(), "=" in rest))
        found.add(tuple(params))
    return found


def split_top(text):
    """Splits a parameter list at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for k, c in enumerate(text):
        depth += c in "[(" and 1 or c in "])" and -1 or 0
        if c == "," and depth == 0:
            parts.append(text[start:k])
            start = k + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def runtime_members(cls):
    members = {}
    for name, value in vars(cls).items():
        if name.startswith("__") and name not in LISTED_DUNDERS:
            continue
        if isinstance(value, property):
            members[name] = ("property", set())
        elif isinstance(value, staticmethod):
            members[name] = ("static", runtime_params(value.__func__))
        else:
            members[name] = ("method", runtime_params(value))
    # A class made without a constructor keeps object's, which the stubs do not list.
    if members.get("__init__", ("", {()}))[1] == set():
        del members["__init__"]
    return members


def test_the_stubs_name_every_public_name_of_the_module():
    stubbed = {node.name for node in stub_tree().body
               if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    public = {name for name in dir(_core) if not name.startswith("_")}
    assert {name for name in stubbed if not name.startswith("_")} == public
    assert all(hasattr(_core, name) for name in stubbed if name != "_Origin")


@pytest.mark.parametrize("cls", [node for node in stub_tree().body
                                 if isinstance(node, ast.ClassDef) and node.name != "_Origin"],
                         ids=lambda c: c.name)
def test_each_stub_class_has_the_members_and_signatures_of_the_module(cls):
    runtime = getattr(_core, cls.name)
    if issubclass(runtime, Exception):
        assert [b.__name__ for b in runtime.__bases__] == [b.id for b in cls.bases]
        return
    assert stub_members(cls) == runtime_members(runtime)


def test_the_stubbed_functions_have_the_signatures_of_the_module():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            assert {stub_params(node)} == runtime_params(getattr(_core, node.name)), node.name


def test_the_comparison_sees_a_stub_that_disagrees():
    """The checks above on a copy of the stubs with one parameter renamed."""
    tree = stub_tree()
    plan = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "StagePlan")
    add = next(n for n in plan.body if isinstance(n, ast.FunctionDef) and n.name == "add")
    add.args.args[1].arg = "st"
    assert stub_members(plan) != runtime_members(_core.StagePlan)


def test_every_public_name_has_a_docstring():
    missing = []
    for name in x2f.__all__:
        value = getattr(x2f, name)
        if isinstance(value, str) or type(value).__module__ == "typing":
            continue  # the version strings and the callback types
        if not (getattr(value, "__doc__", None) or "").strip():
            missing.append(name)
        if not isinstance(value, type) or issubclass(value, Exception):
            continue
        for member, attr in vars(value).items():
            documented = callable(attr) or isinstance(attr, (property, staticmethod))
            if not member.startswith("_") and documented and not (attr.__doc__ or "").strip():
                missing.append(f"{name}.{member}")
    assert missing == []
