"""What a test changes for a while and puts back: an attribute, the
environment. unittest.mock would do it, but it loads asyncio, some 35 ms
of each entry that imports it."""

import contextlib
import os


@contextlib.contextmanager
def patched(owner, name, value):
    """owner.name (of an object or a module) set to value within the block,
    put back after."""
    before = getattr(owner, name)
    setattr(owner, name, value)
    try:
        yield value
    finally:
        setattr(owner, name, before)


@contextlib.contextmanager
def with_environment(variables=(), clear=False, **more):
    """os.environ with these variables set (clear: these alone) within the
    block, and as it was after."""
    before = dict(os.environ)
    if clear:
        os.environ.clear()
    os.environ.update(variables, **more)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(before)


def raising(error):
    """A stand-in that raises error, whatever it is called with."""
    def stand_in(*args, **kwargs):
        raise error
    return stand_in
