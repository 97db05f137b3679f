"""Events by name: a handler's methods named after the events of the object's class."""
import sys
import traceback

from . import _quor

_event_interfaces = {i["name"]: i for i in _quor.interfaces() if i["events"]}
_class_events = {c["interface"]: c["events"] for c in _quor.classes()
                 if c["interface"] and c["events"]}


def _events_of(obj):
    interface = type(obj)._quor_interface
    name = _class_events.get(interface["name"]) if interface else None
    return _event_interfaces.get(name) if name else None


def _public_methods(handler):
    for name in dir(handler):
        if name.startswith("_"):
            continue
        value = getattr(handler, name)
        if callable(value):
            yield name, value


def advise(obj, handler):
    """Connects handler to obj's events and returns the cookie for unadvise.

    Each public method of handler must be named after an event of obj's class (any case),
    and takes the event's parameters in order; by-reference parameters arrive as quor.ByRef.
    A method that names no event raises AttributeError here, not silence later."""
    events = _events_of(obj)
    if events is None:
        raise TypeError(f"{type(obj).__name__} raises no events")
    by_name = {m["name"].lower(): m for m in events["members"]}
    handlers = {}
    for name, method in _public_methods(handler):
        member = by_name.get(name.lower())
        if member is None:
            known = ", ".join(m["name"] for m in events["members"])
            raise AttributeError(
                f"{type(handler).__name__}.{name} names no event of {type(obj).__name__} "
                f"(its events: {known})")
        handlers[member["id"]] = (member["name"], method)
    return obj._quor_handle.advise(handlers)


def unadvise(obj, cookie):
    """Disconnects the handler advise connected under cookie."""
    obj._quor_handle.unadvise(cookie)


def _report(event, error):
    print(f"quor: the {event} handler raised; the event goes on with its default",
          file=sys.stderr)
    traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)


def set_handler_error_hook(hook):
    """hook(event_name, exception) is called for each exception a handler raises (None:
    print the traceback on standard error, the default). The event goes on as if the
    handler had returned."""
    _quor._set_handler_error_hook(hook if hook is not None else _report)


set_handler_error_hook(None)
