/*
 * Turns error numbers and exceptions into Failure values, and failure kinds into fixed names.
 * failure_of_current_exception sorts the exception in flight by type and sends memory and system
 * errors through fail_io, so those end up as io failures carrying an error number, while the rest
 * become internal.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace archive {

// The switch has no default, which lets compilers warn about an enumerator without a case. Such a
// kind, Kind::none among them, comes out as "unknown".
const char* kind_name(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::not_a_zip: return "not_a_zip";
    case Failure::Kind::damaged: return "damaged";
    case Failure::Kind::bad_crc: return "bad_crc";
    case Failure::Kind::too_large: return "too_large";
    case Failure::Kind::unsupported: return "unsupported";
    case Failure::Kind::encrypted: return "encrypted";
    case Failure::Kind::undecodable_name: return "undecodable_name";
    case Failure::Kind::io: return "io";
    case Failure::Kind::cancelled: return "cancelled";
    case Failure::Kind::internal: return "internal";
    case Failure::Kind::busy: return "busy";
    case Failure::Kind::not_regular: return "not_regular";
    case Failure::Kind::write_protected: return "write_protected";
    case Failure::Kind::folder_write_protected: return "folder_write_protected";
    case Failure::Kind::in_use: return "in_use";
    case Failure::Kind::changed: return "changed";
    case Failure::Kind::rights_not_kept: return "rights_not_kept";
    case Failure::Kind::not_put_back: return "not_put_back";
    case Failure::Kind::conversion_apart: return "conversion_apart";
  }
  return "unknown";
}

// The number stored is the one the text describes: 0 becomes EIO in both, never a failure that
// reads as "Success".
Failure fail_io(const char* what, int error_number) {
  int error = error_number != 0 ? error_number : EIO;
  Failure failure = fail(Failure::Kind::io, std::string(what) + ": " + std::strerror(error));
  failure.error_number = error;
  return failure;
}

// The bare throw rethrows the exception being handled so that it can be caught by type; with none
// in flight it would end the process through std::terminate.
Failure failure_of_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // bad_alloc and system_error both derive from std::exception, so their handlers must stay
    // ahead of that one.
    return fail_io("Not enough memory for the job archive", ENOMEM);
  } catch (const std::system_error& error) {
    // Only codes of these two categories are taken as system error numbers. Another category
    // numbers its errors its own way, so strerror would describe the wrong one; what() is kept
    // instead.
    return error.code().category() == std::generic_category() || error.code().category() == std::system_category()
               ? fail_io("The job archive could not be handled", error.code().value())
               : fail(Failure::Kind::internal, std::string("The job archive could not be handled: ") + error.what());
  } catch (const std::exception& error) {
    return fail(Failure::Kind::internal, std::string("The job archive could not be handled: ") + error.what());
  } catch (...) {
    return fail(Failure::Kind::internal, "The job archive could not be handled");
  }
}

}  // namespace archive
