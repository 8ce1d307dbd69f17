"""Objects whose header claims a length far beyond what they hold, for the
size checks of the conversions: a check made, as it must be, from the length
alone, before anything is allocated or read, refuses them at no cost; a
conversion that trusted the length would read past their end.

Each is a copy of a small model object with its length field changed. It is
never freed: its reference count is huge, and its memory is kept here.
"""
import ctypes
import sys

_kept = []
_word = ctypes.sizeof(ctypes.c_ssize_t)


def _forge(model, length):
    header = sys.getsizeof(model) - model.__sizeof__()  # the collector's, before the object
    size = sys.getsizeof(model)
    memory = ctypes.create_string_buffer(size + 64)
    ctypes.memmove(ctypes.addressof(memory) + header, id(model), size - header)
    address = ctypes.addressof(memory) + header
    ctypes.c_ssize_t.from_address(address).value = sys.maxsize // 2
    # Reference count, type, then the length: of every str, bytes and list.
    ctypes.c_ssize_t.from_address(address + 2 * _word).value = length
    _kept.append(memory)
    return ctypes.cast(address, ctypes.py_object).value


def text(length, character='a'):
    """A str of `length` characters of the kind of `character`."""
    return _forge(''.join([character, character]), length)


def data(length):
    """bytes of `length` bytes."""
    return _forge(bytes(bytearray(2)), length)


def items(length):
    """A list of `length` items, none of them there."""
    return _forge(list(), length)
