/*
 * Builds reasons, refusals and outcomes as values and makes the text a reason stands for. A reason
 * with a missing part is flagged as incomplete while its exception stays pending, and refused()
 * turns that flag into a failed step.
 */
#include "app/outcome.h"

#include <utility>

#include "app/statements.h"

namespace app {

Reason Reason::of(constants::Main form, std::initializer_list<PyObject*> values) {
  Reason reason;
  reason.form = form;
  for (PyObject* value : values) {
    reason.incomplete = reason.incomplete || value == nullptr;
    reason.values.push_back(Ref::borrow(value));
  }
  return reason;
}

Reason Reason::text(Ref made) {
  Reason reason;
  reason.incomplete = !made;
  reason.made = std::move(made);
  return reason;
}

Ref Reason::words() const {
  if (made) {
    return made;
  }
  if (values.empty()) {
    return Ref::borrow(constants::get(form));
  }
  // PyTuple_SET_ITEM takes over the reference it is given, so each slot gets a new one and the
  // reason keeps its own values.
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t index = 0; tuple && index < values.size(); ++index) {
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(index), values[index].new_ref());
  }
  return tuple ? Ref::steal(PyUnicode_Format(constants::get(form), tuple.get())) : Ref();
}

Went refused(Reason reason) {
  if (reason.incomplete) {
    return Went::failed;
  }
  Went went(Went::refused);
  went.refusal.first = std::move(reason);
  return went;
}

// The one-argument form checks the first reason. If that one is incomplete the kind stays failed,
// even though the second is still attached.
Went refused(Reason first, Reason second) {
  if (second.incomplete) {
    return Went::failed;
  }
  Went went = refused(std::move(first));
  went.refusal.second = std::move(second);
  return went;
}

Outcome Outcome::converted(archive::CopyOutcome copied) {
  Outcome outcome;
  outcome.kind = Kind::converted;
  outcome.copied = std::move(copied);
  return outcome;
}

Outcome Outcome::refused(Refusal refusal) {
  Outcome outcome;
  outcome.kind = Kind::refused;
  outcome.refusal = std::move(refusal);
  return outcome;
}

}  // namespace app
