"""The components' message loop inside a running asyncio loop.

The loop's epoll descriptor is registered with asyncio (add_reader), so network events of
the components are dispatched as they come; the loop's timers are waited for with
call_later; and every call into a component schedules a round, since a call may post
messages or start timers."""
import asyncio

from . import _objects, _quor


class _Bridge:
    def __init__(self, loop):
        self.loop = loop
        self.timer = None
        self.scheduled = False

    def round(self):
        self.scheduled = False
        _quor.run_once(0)
        self.plan()

    def plan(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        wait = _quor.next_wait_ms()
        if wait == 0:
            self.wake()
        elif wait > 0:
            self.timer = self.loop.call_later(wait / 1000.0, self.round)

    def wake(self):
        if not self.scheduled:
            self.scheduled = True
            self.loop.call_soon(self.round)


_bridge = None


def attach_asyncio(loop=None):
    """Runs the components' loop inside the asyncio loop (the running one by default)."""
    global _bridge
    loop = loop or asyncio.get_running_loop()
    detach_asyncio()
    _bridge = _Bridge(loop)
    loop.add_reader(_quor.loop_descriptor(), _bridge.round)
    _objects.set_after_call(_bridge.wake)
    _bridge.plan()


def detach_asyncio():
    """Gives the components' loop back to quor.run()."""
    global _bridge
    if _bridge is None:
        return
    _bridge.loop.remove_reader(_quor.loop_descriptor())
    if _bridge.timer is not None:
        _bridge.timer.cancel()
    _bridge = None
    _objects.set_after_call(None)
