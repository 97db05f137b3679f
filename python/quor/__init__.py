"""quor: the Quor components from Python, through their dispatch interfaces.

    import quor
    server = quor.create("Quor.SecureFtpServer")
    quor.advise(server, handler)      # handler.Login(request, response), ...
    server.Start("/srv/ftp", 2121)
    quor.run()

Every registered class works: attributes and methods resolve by name (any case) and run
through Invoke; help() and dir() show the type library's members and help strings.
Constants of the type libraries are attributes of quor.constants (quor.constants.popOk).
"""
import types

from . import _quor
from ._errors import Error
from ._objects import Object, wrap
from ._events import advise, unadvise, set_handler_error_hook
from ._asyncio import attach_asyncio, detach_asyncio

ByRef = _quor.ByRef
run = _quor.run
run_once = _quor.run_once
run_until = _quor.run_until
quit = _quor.quit

_quor._set_error_type(Error)
_quor._set_wrapper(wrap)

constants = types.SimpleNamespace(
    **{name: value for enum in _quor.enums() for name, value in enum["values"]})


def create(prog_id):
    """A new object of the class registered under prog_id ("Quor.SecureFtpServer")."""
    return wrap(_quor.create(prog_id), prog_id)


__all__ = ["ByRef", "Error", "Object", "advise", "attach_asyncio", "constants", "create",
           "detach_asyncio", "quit", "run", "run_once", "run_until", "set_handler_error_hook",
           "unadvise"]
