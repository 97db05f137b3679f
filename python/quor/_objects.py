"""Python classes for dispatch objects, made from their member tables and type libraries.

Every object the components hand out is wrapped in a class of its own interface: its
properties are Python properties, its methods Python methods with the type library's
parameters and help text as their docstring. Names resolve without regard to case, as
scripting hosts resolve them; an indexed property (Item) is a method.
"""

from . import _quor

METHOD, GET, PUT = 1, 2, 4
NEW_ENUM = -4

_interfaces = {i["name"]: i for i in _quor.interfaces() if not i["events"]}
_class_interfaces = {c["prog_id"].lower(): c["interface"] for c in _quor.classes()
                     if c["interface"]}


def _signature(member):
    params = []
    for p in member["params"]:
        if p["retval"]:
            continue
        text = f"{p['name']}: {p['type']}"
        if p["by_ref"]:
            text = f"{p['name']}: quor.ByRef({p['type']})"
        if p["optional"]:
            default = f" = {p['default']}" if p["default"] else ""
            text = f"[{text}{default}]"
        params.append(text)
    return f"{member['name']}({', '.join(params)})"


def _doc(member, interface):
    kind = {"get": "read-only property", "put": "write-only property",
            "getput": "property"}.get(member["kind"])
    head = _signature(member) if kind is None or member["params"] else member["name"]
    result = member["type"]
    lines = [f"{head} -> {result}" if result and result != "void" else head]
    if kind:
        lines.append(f"({kind} of {interface['name']})")
    else:
        lines.append(f"(method of {interface['name']})")
    if member["help"]:
        lines += ["", member["help"]]
    return "\n".join(lines)


class Object:
    """A component object: attributes and methods resolve through the dispatch interface."""

    __slots__ = ("_quor_handle",)
    _quor_interface = None
    _quor_names = {}  # lower-case name -> the member's own spelling

    def __init__(self, handle):
        object.__setattr__(self, "_quor_handle", handle)

    def __getattr__(self, name):
        spelled = self._quor_names.get(name.lower())
        if spelled is not None and spelled != name:
            return getattr(self, spelled)
        member_id = self._quor_handle.id_of_name(name)
        if member_id is None:
            raise AttributeError(f"{type(self).__name__} has no member {name!r}")
        return self._quor_handle.invoke(member_id, GET, (), name)

    def __setattr__(self, name, value):
        try:
            object.__setattr__(self, name, value)  # a property spelled as declared: the fast way
            return
        except AttributeError:
            pass
        spelled = self._quor_names.get(name.lower(), name)
        attribute = getattr(type(self), spelled, None)
        if isinstance(attribute, property) and attribute.fset is not None:
            attribute.__set__(self, value)
            return
        member_id = self._quor_handle.id_of_name(name)
        if member_id is None:
            raise AttributeError(f"{type(self).__name__} has no member {name!r}")
        self._quor_handle.invoke(member_id, PUT, (value,), name)
        _called()

    def __eq__(self, other):
        return isinstance(other, Object) and \
            self._quor_handle.identity() == other._quor_handle.identity()

    def __hash__(self):
        return hash(self._quor_handle.identity())

    def __repr__(self):
        return f"<quor {type(self).__name__} object>"


_after_call = None


def set_after_call(hook):
    """hook() runs after every call into a component (quor.attach_asyncio wakes its loop
    with it: a call may post messages or start timers); None for none."""
    global _after_call
    _after_call = hook


def _called():
    if _after_call is not None:
        _after_call()


def _method(member_id, name, doc):
    def call(self, *arguments):
        try:
            return self._quor_handle.invoke(member_id, METHOD, arguments, name)
        finally:
            _called()
    call.__name__ = name
    call.__qualname__ = name
    call.__doc__ = doc
    return call


def _property(member_id, name, readable, writable, doc):
    def get(self):
        return self._quor_handle.invoke(member_id, GET, (), name)

    def put(self, value):
        try:
            self._quor_handle.invoke(member_id, PUT, (value,), name)
        finally:
            _called()
    return property(get if readable else None, put if writable else None, doc=doc)


def _interface_for(members, prog_id):
    """The type library's interface for an object: its class's, or the one naming most
    of the object's members."""
    if prog_id and prog_id.lower() in _class_interfaces:
        return _interfaces.get(_class_interfaces[prog_id.lower()])
    names = {m[1].lower() for m in members}
    best, overlap = None, 0
    for interface in _interfaces.values():
        shared = len(names & {m["name"].lower() for m in interface["members"]})
        if shared > overlap or (shared == overlap and best is not None and
                                len(interface["members"]) < len(best["members"])):
            best, overlap = interface, shared
    return best if overlap * 2 >= len(names) else None


def _class_for(key, prog_id):
    members = key
    interface = _interface_for(members, prog_id)
    described = {m["name"].lower(): m for m in interface["members"]} if interface else {}
    hidden = {name for name, m in described.items() if m["hidden"]}
    namespace = {"__slots__": (), "_quor_interface": interface, "_quor_names": {}}
    for member_id, name, readable, writable, callable_ in members:
        if name in ("_NewEnum",) or member_id == NEW_ENUM:
            continue
        member = described.get(name.lower(), {"name": name, "kind": "method", "type": "",
                                               "params": [], "help": "", "hidden": False})
        doc = _doc(member, interface or {"name": "its interface"})
        indexed = bool(member["params"]) and member["kind"] != "method"
        if callable_ or indexed or not (readable or writable):
            namespace[name] = _method(member_id, name, doc)
        else:
            namespace[name] = _property(member_id, name, readable, writable, doc)
        if name.lower() not in hidden:
            namespace["_quor_names"][name.lower()] = name
    names = {m[1].lower(): m for m in members}
    if any(m[0] == NEW_ENUM for m in members):
        namespace["__iter__"] = lambda self: iter(self._quor_handle.items())
    if "count" in names:
        namespace["__len__"] = lambda self: self.Count
    if "item" in names:
        namespace["__getitem__"] = lambda self, index: self.Item(index)
    class_name = interface["name"][1:] if interface and interface["name"].startswith("I") \
        else (interface["name"] if interface else "Object")
    cls = type(class_name, (Object,), namespace)
    cls.__doc__ = interface["help"] if interface and interface["help"] else Object.__doc__
    return cls


_classes_by_table = {}


def wrap(handle, prog_id=None):
    """The Python object for a dispatch object's handle: one class per member table, made
    the first time an object of it is seen (every event hands out objects: this is hot)."""
    key = handle.table_key()
    cls = _classes_by_table.get(key)
    if cls is None:
        members = tuple(tuple(m) for m in handle.members())
        cls = _classes_by_table[key] = _class_for(members, prog_id)
    return cls(handle)


def _visible_dir(self):
    return sorted(set(self._quor_names.values()))


Object.__dir__ = _visible_dir
