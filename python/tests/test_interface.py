"""What a user reads beside the numbers: the version, the docstrings and the type stub, each the
same as the module's own signatures and the command's."""

import ast
import subprocess
from pathlib import Path

import pytest

import vorlak

FUNCTIONS = ("fisher_exact", "fisher_exact_many")


def test_the_version_is_the_commands(command):
    run = subprocess.run([str(command.path), "--version"], capture_output=True, text=True,
                         check=True)
    assert run.stdout.strip() == f"vorlak {vorlak.__version__}"


def _parameters(arguments):
    """(name, default) of every parameter; the default as a Python value, or None when absent."""
    positional = [(a.arg, None) for a in arguments.args]
    keyword = [(a.arg, None if d is None else ast.literal_eval(d))
               for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return positional + keyword


def _documented(function):
    """The parameters of the signature on the first line of the function's docstring."""
    first_line = function.__doc__.splitlines()[0]
    definition = ast.parse(f"def {first_line}: pass").body[0]
    return _parameters(definition.args)


def _stub():
    path = Path(vorlak.__file__).with_name("_vorlak.pyi")
    tree = ast.parse(path.read_text())
    return {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef,
                                                                       ast.ClassDef))}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_stub_and_the_docstring_give_the_functions_parameters(name):
    function = getattr(vorlak, name)
    documented = _documented(function)
    assert _parameters(_stub()[name].args) == documented
    # The documented defaults are the ones the function applies: a call that spells them all out
    # gives the same result as one that leaves them out.
    table = [[3, 1, 4], [1, 5, 9]]
    given = {key: value for key, value in documented if key not in ("table", "tables")}
    if name == "fisher_exact":
        assert repr(function(table, **given)) == repr(function(table))
    else:
        assert function([table], **given).records() == function([table]).records()


def test_every_public_name_has_a_docstring_and_a_stub():
    stub = _stub()
    for name in vorlak.__all__:
        if name == "__version__":
            continue
        assert getattr(vorlak, name).__doc__, name
        assert name in stub, name
