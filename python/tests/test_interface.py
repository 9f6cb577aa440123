"""What a user reads beside the numbers: the version, the signatures, help() and the type stub,
each the same as the functions' and classes' own, and the defaults the command's."""

import ast
import dataclasses
import inspect
import pydoc
import subprocess
from pathlib import Path

import pytest

import vorlak

FUNCTIONS = ("fisher_exact", "fisher_exact_many")
RESULTS = ("FisherExactResult", "FisherExactManyResult")


def test_the_version_is_the_commands(command):
    run = subprocess.run([str(command.path), "--version"], capture_output=True, text=True,
                         check=True)
    assert run.stdout.strip() == f"vorlak {vorlak.__version__}"


def _stub():
    tree = ast.parse(Path(vorlak.__file__).with_suffix(".pyi").read_text())
    return {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef,
                                                                       ast.ClassDef))}


def _text(annotation):
    """An annotation as source text in one spelling (the runtime's are strings)."""
    if annotation is inspect.Parameter.empty or annotation is None:
        return None
    if isinstance(annotation, str):
        annotation = ast.parse(annotation, mode="eval").body
    return ast.unparse(annotation)


def _stub_parameters(arguments):
    """(name, kind, default, annotation) of every parameter of a stub's function."""
    positional = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty,
                   _text(a.annotation)) for a in arguments.args]
    keyword = [(a.arg, inspect.Parameter.KEYWORD_ONLY,
                inspect.Parameter.empty if d is None else ast.literal_eval(d), _text(a.annotation))
               for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return positional + keyword


def _runtime_parameters(function):
    return [(p.name, p.kind, p.default, _text(p.annotation))
            for p in inspect.signature(function).parameters.values()]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_stub_gives_the_functions_signature(name):
    function = getattr(vorlak, name)
    stub = _stub()[name]
    assert _stub_parameters(stub.args) == _runtime_parameters(function)
    assert _text(stub.returns) == _text(inspect.signature(function).return_annotation)
    # help() shows the Python types of the signature.
    shown = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert "Literal['auto', 'exact', 'hybrid', 'monte-carlo']" in shown and "handle" not in shown
    # The defaults are the ones the function applies: a call that spells them all out gives the
    # same result as one that leaves them out.
    table = [[3, 1, 4], [1, 5, 9]]
    given = {p.name: p.default for p in inspect.signature(function).parameters.values()
             if p.default is not inspect.Parameter.empty}
    argument = table if name == "fisher_exact" else [table]
    assert function(argument, **given) == function(argument)


def _public_members(cls):
    return {name for name, _ in inspect.getmembers(cls) if not name.startswith("_")}


@pytest.mark.parametrize("name", RESULTS)
def test_the_stub_gives_the_result_classes_fields_and_methods(name):
    cls, stub = getattr(vorlak, name), _stub()[name]
    stub_fields = [(node.target.id, _text(node.annotation)) for node in stub.body
                   if isinstance(node, ast.AnnAssign)]
    assert stub_fields == [(f.name, _text(f.type)) for f in dataclasses.fields(cls)]
    stub_methods = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert {m for m in stub_methods if not m.startswith("_")} == \
        _public_members(cls) - {f.name for f in dataclasses.fields(cls)}
    assert {m for m in stub_methods if m.startswith("__")} <= set(dir(cls))


def test_every_public_name_has_a_docstring_and_a_stub():
    stub = _stub()
    for name in vorlak.__all__:
        if name == "__version__":
            continue
        assert getattr(vorlak, name).__doc__, name
        assert name in stub, name
