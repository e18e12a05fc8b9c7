"""The ctypes declarations against ThermalSDK.h: every declared function is
bound with its return and argument types, and so are the callback types
and the reading record."""

import ctypes
import os
import re

import pytest

from thermal_sdk import _native

from conftest import SOURCE_DIR

HEADER = os.path.join(SOURCE_DIR, "include", "ThermalSDK.h")

SCALARS = {
    "void": None,
    "bool": ctypes.c_bool,
    "int": ctypes.c_int,
    "int32_t": ctypes.c_int32,
    "int64_t": ctypes.c_int64,
    "uint64_t": ctypes.c_uint64,
    "float": ctypes.c_float,
    "double": ctypes.c_double,
    "char*": ctypes.c_char_p,
    "unsigned char*": ctypes.POINTER(ctypes.c_ubyte),
    "int*": ctypes.POINTER(ctypes.c_int),
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "TemperatureResult*": ctypes.POINTER(_native.TemperatureResult),
    "ThermalFrameInfo*": ctypes.POINTER(_native.FrameInfo),
}


def header_text():
    with open(HEADER) as file:
        text = file.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def c_type(declaration):
    """ctypes type of a C parameter or return declaration (name removed)."""
    words = declaration.replace("*", " * ").replace("const", " ").split()
    if words and words[-1] != "*" and len(words) > 1 and words[-1] not in SCALARS:
        words = words[:-1]  # the parameter's name
    name = " ".join(w for w in words if w != "*") + "*" * words.count("*")
    if name in _native.CALLBACK_TYPES:
        return _native.CALLBACK_TYPES[name]
    assert name in SCALARS, f"no ctypes type known for '{declaration}'"
    return SCALARS[name]


def parameters(text):
    text = text.strip()
    return [] if text in ("", "void") else [c_type(p) for p in text.split(",")]


def declared_functions():
    pattern = re.compile(r"THERMAL_API\s+([^;(]*?)\b(\w+)\s*\(([^)]*)\)\s*;")
    return {m[2]: (c_type(m[1]), parameters(m[3])) for m in pattern.finditer(header_text())}


def declared_callbacks():
    pattern = re.compile(r"typedef\s+([^;(]*?)\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;")
    return {m[2]: (c_type(m[1]), parameters(m[3])) for m in pattern.finditer(header_text())}


def same_type(a, b):
    return a is b or (a is not None and b is not None and ctypes.sizeof(a) == ctypes.sizeof(b)
                      and a.__name__ == b.__name__)


def test_every_declared_function_is_bound_with_its_types():
    declared = declared_functions()
    assert len(declared) > 30, "the header parser found too few functions"
    assert set(_native.PROTOTYPES) == set(declared)
    for name, (restype, argtypes) in declared.items():
        bound_restype, bound_argtypes = _native.PROTOTYPES[name]
        assert same_type(bound_restype, restype), name
        assert len(bound_argtypes) == len(argtypes), name
        for bound, wanted in zip(bound_argtypes, argtypes):
            assert same_type(bound, wanted), name


def test_every_callback_type_matches_its_typedef():
    declared = declared_callbacks()
    assert set(_native.CALLBACK_TYPES) == set(declared)
    for name, (restype, argtypes) in declared.items():
        bound = _native.CALLBACK_TYPES[name]
        assert same_type(bound._restype_, restype), name
        assert [t.__name__ for t in bound._argtypes_] == [t.__name__ for t in argtypes], name


@pytest.mark.parametrize("name, record, size", [
    ("TemperatureResult", _native.TemperatureResult, 40),
    ("ThermalFrameInfo", _native.FrameInfo, 32),
])
def test_records_have_the_header_layout(name, record, size):
    body = re.search(r"typedef struct " + name + r" \{(.*?)\}", header_text(), re.S)[1]
    fields = [f.split() for f in body.split(";") if f.strip()]
    assert [(field, SCALARS[kind]) for kind, field in fields] == record._fields_
    assert ctypes.sizeof(record) == size


def test_the_library_exports_every_bound_function(sim):
    lib, _ = _native.load(camera_library=_native.camera_library_path())
    for name, (restype, argtypes) in _native.PROTOTYPES.items():
        function = getattr(lib, name)
        assert function.restype is restype and function.argtypes == list(argtypes)


@pytest.mark.parametrize("declaration, expected", [
    ("const char* device", ctypes.c_char_p),
    ("const unsigned char* data", ctypes.POINTER(ctypes.c_ubyte)),
    ("ThermalLogCallback callback", _native.LogCallback),
    ("int", ctypes.c_int),
])
def test_parser_reads_c_declarations(declaration, expected):
    assert same_type(c_type(declaration), expected)
