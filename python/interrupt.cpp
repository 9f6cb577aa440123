#include "python/interrupt.hpp"

#include <Python.h>
#include <pythread.h>

namespace python {
namespace {

// A signal handler reaches no state but static state. Only the main thread takes SIGINT over, and
// only with the GIL held, so at most one guard is active at a time and owns these two.
std::atomic<bool> sigint_seen{false};
std::atomic<unsigned long> main_thread_id{0};

extern "C" void on_sigint(int) { sigint_seen.store(true, std::memory_order_relaxed); }

bool is_default_action(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 &&
         (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL);
}

}  // namespace

void note_main_thread() {
  PyObject* threading = PyImport_ImportModule("threading");
  if (threading == nullptr) return PyErr_Clear();
  PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr);
  PyObject* ident = main != nullptr ? PyObject_GetAttrString(main, "ident") : nullptr;
  if (ident != nullptr) main_thread_id.store(PyLong_AsUnsignedLong(ident));
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_DECREF(threading);
  PyErr_Clear();
}

InterruptGuard::InterruptGuard() {
  if (PyThread_get_thread_ident() != main_thread_id.load()) return;
  sigint_seen.store(false, std::memory_order_relaxed);
  struct sigaction ours {};
  ours.sa_handler = on_sigint;
  ours.sa_flags = SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  if (sigaction(SIGINT, &ours, &python_action_) != 0) return;
  if (is_default_action(python_action_)) {
    sigaction(SIGINT, &python_action_, nullptr);
    return;
  }
  active_ = true;
}

const std::atomic<bool>* InterruptGuard::cancel() const { return active_ ? &sigint_seen : nullptr; }

bool InterruptGuard::release() {
  if (!active_) return false;
  active_ = false;
  sigaction(SIGINT, &python_action_, nullptr);
  if (!sigint_seen.load(std::memory_order_relaxed)) return false;
  PyErr_SetInterruptEx(SIGINT);
  return true;
}

}  // namespace python
