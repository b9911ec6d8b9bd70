// Work that runs on a thread of its own while the window's thread waits for
// it with the runtime's lock released: the member copy, which needs no lock
// at all, and the rewrite's long calls into the runtime (the description's
// text, the flush to the disk). Between waits the window's thread gives the
// runtime its turn (pending calls, signal handlers, an exception posted to
// the thread) and the window its own (progress, paint and timer events), so
// the window never looks frozen.
#pragma once

#include <Python.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "app/cancellation.h"
#include "app/progress.h"
#include "archive/writer.h"
#include "refs/errors.h"
#include "refs/ref.h"
#include "runtime/frame.h"

namespace app {

// A call into the runtime, callable(*arguments, **keywords), that runs on a
// thread of its own alongside the member copy: the copy needs no runtime lock,
// so the call costs the rewrite no time of its own. Its outcome waits for the
// step it belongs to.
struct AlongsideCall {
  refs::Ref callable;
  refs::Ref arguments;  // a tuple
  refs::Ref keywords;   // a dict, or null
  // Set when making the call failed already: the step raises it in its turn.
  refs::CaughtException failure;
  refs::Ref result;

  // The call's result, or null with its failure pending.
  refs::Ref take();
};

// Every member but pcbj.info, as stored, from `source` through `writer`, with
// `alongside` (if any) called meanwhile. A failure of the runtime's or the
// window's turn cancels the copy and is reported at `wait_line`; a failure of
// the copy itself at `copy_line`. 0, or -1 with an exception set.
// `outcome` says which members could not be checked.
int copy_members(const Progress& progress, runtime::Frame& frame, PyObject* globals, archive::Writer& writer,
                 const archive::Archive& source, int wait_line, int copy_line, archive::CopyOutcome& outcome,
                 AlongsideCall* alongside = nullptr);

// `task` on a thread of its own, with the cancellation that a failed turn (a
// close of the window, Ctrl+C) sets; the window's thread waits for it, giving
// the runtime and the window their turns. 0, or -1 with the exception of the
// turn that failed (`task` has ended all the same).
int run_off_window(const Progress& progress, const std::function<void(const Cancellation&)>& task);

// callable(*args), called on a thread of its own that takes the runtime's
// lock as any thread does, and meanwhile `beside`, which takes no runtime
// lock, on a thread of its own, with the cancellation that a failed turn (a
// close of the window, Ctrl+C) sets. -1 when making the call or a turn
// failed, with that exception set (`beside` has ended all the same, if it
// started); 0 otherwise, the call's outcome, result or exception, in `call`
// (take()).
int call_off_window_beside(const Progress& progress, const refs::Ref& callable, std::initializer_list<PyObject*> args,
                           const std::function<void(const Cancellation&)>& beside, AlongsideCall& call);

// The member copy started before the window's thread waits for it: from
// start() on it runs on a thread of its own, while the window's thread goes
// on with the description, and finish() then waits for it as copy_members
// does. A copy that is not finished is cancelled and waited for when the
// object ends (abandon()), so that nothing writes into the temporary archive
// after its owner has let go of it.
class StartedCopy {
 public:
  StartedCopy();
  StartedCopy(const StartedCopy&) = delete;
  StartedCopy& operator=(const StartedCopy&) = delete;
  ~StartedCopy();

  // Every member but pcbj.info, as stored, through `writer`; false when no
  // thread could be started (nothing copied then), which is no failure: the
  // rewrite copies in its turn.
  bool start(archive::Writer& writer);
  bool started() const { return worker_.joinable(); }
  // As copy_members, for the copy that start() began: 0, or -1 with an
  // exception set.
  int finish(const Progress& progress, runtime::Frame& frame, PyObject* globals, const archive::Archive& source,
             int wait_line, int copy_line, archive::CopyOutcome& outcome, AlongsideCall* alongside = nullptr);
  // Cancels the copy and waits for it to end; what it wrote stays for its
  // owner to remove.
  void abandon();
  // The window's turn, with the copy's progress so far of `members` (the
  // source's): 0, or -1 with an exception set.
  int take_turn(const Progress& progress, std::size_t members) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace app
