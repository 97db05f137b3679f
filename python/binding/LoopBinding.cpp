/*
 * Runs the calling thread's message loop for Python in short rounds. Run and RunUntil both wait
 * through RunOnce, which gives up the interpreter lock for the wait only, and they test their end
 * condition and pending signals once the lock is back. The quit flag is therefore read and written
 * only outside the unlocked stretch.
 */
#include "python/binding/LoopBinding.h"

#include <chrono>

#include "platform/MessageLoop.h"

namespace quor::python {
namespace {

// Long enough to cost nothing, short enough for Ctrl+C and quit() to be felt at once.
constexpr int kRoundMs = 100;

// One flag for the run() of every thread. It stays set until the next run() clears it.
bool quitRequested = false;

bool RunOnce(int timeoutMs) {
  py::gil_scoped_release unlocked;
  return MessageLoop::Current().RunOnce(timeoutMs);
}

void Run() {
  // Forgets a quit() made while no loop was running, which would otherwise end this run before its
  // first round.
  quitRequested = false;
  while (!quitRequested) {
    RunOnce(kRoundMs);
    // A signal handler that raised, as Ctrl+C does, has left its Python exception set; the throw
    // carries it to the caller.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// Runs until predicate() is true, checking it after every round; false on timeout.
bool RunUntil(const py::object& predicate, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutSeconds >= 0;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(limited ? timeoutSeconds : 0));
  // The predicate comes before the clock, so a timeout of 0 still tests it once and then returns
  // false without a round.
  while (!predicate().cast<bool>()) {
    int wait = kRoundMs;
    if (limited) {
      // Cut to whole milliseconds, so a last fraction of one counts as run out. With a timeout of
      // 0.25 and nothing to dispatch, the rounds wait about 100, 100 and 50 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      wait = std::min<int>(wait, static_cast<int>(left.count()));
    }
    RunOnce(wait);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return true;
}

}  // namespace

void BindLoop(py::module_& module) {
  module.def("run_once", &RunOnce, py::arg("timeout_ms") = 0,
             "Waits up to timeout_ms (0: not at all, negative: without limit) and dispatches "
             "one round of the thread's message loop. True when anything was dispatched.");
  module.def("run", &Run, "Runs the thread's message loop until quit() or Ctrl+C.");
  module.def(
      "quit", [] { quitRequested = true; }, "Ends run() after the current round.");
  module.def("run_until", &RunUntil, py::arg("predicate"), py::arg("timeout") = -1.0,
             "Runs the message loop until predicate() is true (True) or timeout seconds have "
             "passed (False); a negative timeout waits without limit.");
  module.def(
      "loop_descriptor", [] { return MessageLoop::Current().Descriptor(); },
      "The epoll descriptor of the thread's loop, readable when a watch has news.");
  module.def(
      "next_wait_ms", [] { return MessageLoop::Current().NextWaitMs(); },
      "Milliseconds until run_once(0) is due anyway (negative: no timer runs).");
}

}  // namespace quor::python
