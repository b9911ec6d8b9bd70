// What a conversion, or one of its steps, came to, as values: on to the next
// step, refused with its reason as data, or failed with the runtime's
// exception set. No step shows anything; the top of a conversion hands its
// outcome to the view (app/outcome_view.h), which renders it.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "archive/writer.h"
#include "constants/slots.h"
#include "refs/ref.h"

namespace app {

// Why a conversion was refused: one of the program's texts and the values it
// is formatted with, or a text made already (the description's check words
// its own findings).
struct Reason {
  constants::Main form = constants::Main::text_failed_archive_unchanged;
  std::vector<refs::Ref> values;  // form % values; none: the form as it is
  refs::Ref made;                 // set: this text, the form unused
  // A value or the text could not be made: its exception is set.
  bool incomplete = false;

  static Reason of(constants::Main form, std::initializer_list<PyObject*> values = {});
  static Reason text(refs::Ref made);

  // The text the user reads; null with an exception set when it cannot be made.
  refs::Ref words() const;
};

// A refusal's lines: what stopped the conversion, and below it, where there
// is more to say, the details.
struct Refusal {
  Reason first;
  std::optional<Reason> second;
};

// How a step went: on to the next, refused (what the user reads, not a
// failure of the program), or failed with an exception set. Only the
// application's own code speaks it; the runtime's functions turn it into
// their 0 / -1 or null at their border.
struct Went {
  enum Kind { on, refused, failed };
  Kind kind;
  Refusal refusal;  // only for refused

  Went(Kind kind) : kind(kind) {}  // NOLINT: a kind is how the outcome reads
  friend bool operator==(const Went& went, Kind kind) { return went.kind == kind; }
};

// A step refused for `reason`; failed when the reason is incomplete (a
// value that could not be made, its exception set).
Went refused(Reason reason);
// The conversion refused with the strange version's two lines.
Went refused(Reason first, Reason second);

// A step that ends 0, or -1 with an exception set.
inline Went went(int status) { return status < 0 ? Went::failed : Went::on; }

// What the top of a conversion hands the view.
struct Outcome {
  enum class Kind { converted, refused, failed };
  Kind kind = Kind::failed;
  Refusal refusal;              // refused
  archive::CopyOutcome copied;  // converted: the members copied without a check

  static Outcome converted(archive::CopyOutcome copied);
  static Outcome refused(Refusal refusal);
};

}  // namespace app
