// A member's content, read whole: refused as zipfile refuses it, else decoded and verified through the content
// stream that the copy's checks use too.
#include <archive/reader.h>

#include "content_stream.h"
#include "failure.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

namespace {

constexpr std::uint16_t compressed_patch_flag = 1 << 5;
constexpr std::uint16_t strong_encryption_flag = 1 << 6;

// What keeps zipfile from reading the member's content, in the order its open() finds it, in its words.
Result<void> refusal_to_read(const Member& member, std::optional<Unchecked::Reason> reason) {
  if (member.flags & compressed_patch_flag) {
    return fail(Failure::Kind::unsupported, "compressed patched data (flag bit 5)");
  }
  if (member.flags & strong_encryption_flag) {
    return fail(Failure::Kind::unsupported, "strong encryption (flag bit 6)");
  }
  if (member.encrypted()) {
    return fail(Failure::Kind::encrypted, "File ", member.failure_name(),
                " is encrypted, password required for extraction");
  }
  return reason ? fail(Failure::Kind::unsupported, "That compression method is not supported") : Result<void>{};
}

}  // namespace

Result<std::string> Archive::read(const Member& member, std::size_t limit, const Cancellation* cancellation) const {
  return guarded([&]() -> Result<std::string> {
    // The output never passes the limit, so neither need a dictionary: nothing is refused for its size here.
    constexpr std::uint64_t any_dictionary = std::numeric_limits<std::uint64_t>::max();
    Result<void> refused = refusal_to_read(member, ContentStream::unchecked_reason(*this, member, any_dictionary));
    if (refused.failed()) {
      return refused.failure();
    }
    std::string out;
    // The directory's size is a hint only: never reserve more than a small first piece on its word.
    constexpr std::uint64_t first_piece = 1 << 20;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({member.uncompressed_size, limit, first_piece})));
    auto keep = [&](std::string_view piece) {
      if (piece.size() > limit - out.size()) {
        return false;
      }
      out.append(piece);
      return true;
    };
    ContentStream stream(std::max<std::uint64_t>(limit, 1));
    Result<void> status = stream.run(*this, member, keep, cancellation);
    return status.ok() ? Result<std::string>(std::move(out)) : Result<std::string>(status.failure());
  });
}

}  // namespace archive
