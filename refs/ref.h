// References to runtime objects. Ref owns one reference; Borrowed holds a
// pointer whose reference belongs to someone else. Whether a pointer coming
// from the runtime is a new or a borrowed reference is said where it enters:
// Ref::steal takes over a new reference, Ref::borrow adds one of its own, and
// Borrowed names a reference that is only looked at.
#pragma once

#include <Python.h>

#include <utility>

namespace refs {

// A reference owned by someone else (a container, a kept constant, the
// caller), valid as long as that owner keeps it. May be null.
class Borrowed {
 public:
  Borrowed() = default;
  Borrowed(PyObject* object) : object_(object) {}  // NOLINT: borrowing is the point

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

class Ref {
 public:
  Ref() = default;
  Ref(const Ref& other) : object_(Py_XNewRef(other.object_)) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  // Takes over a new reference (may be null: a failed call).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Adds a reference to a borrowed one (may be null).
  static Ref borrow(PyObject* object) { return Ref(Py_XNewRef(object)); }
  static Ref borrow(Borrowed object) { return borrow(object.get()); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, e.g. as a function result.
  PyObject* release() { return std::exchange(object_, nullptr); }
  // Returns a new reference and keeps this one.
  PyObject* new_ref() const { return Py_XNewRef(object_); }
  void reset() { Ref().swap(*this); }
  void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace refs
