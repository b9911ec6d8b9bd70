// Raw deflate streams through every inflater at hand, as a libFuzzer target: zlib's, whose verdict zipfile gives;
// the one the archive component checks deflated members with (archive/decoders.h), fed in small pieces as a
// member's check feeds it; ISA-L's; and libdeflate's.
//
// The component's decoder must agree with zlib on every stream: both accept it with the same content, or both
// refuse it; a difference aborts, so that libFuzzer keeps the input. ISA-L and libdeflate are measured, not held to
// it: each difference is counted by kind and the counts are printed when the run ends, the figures that say
// whether a faster decoder could take zlib's place.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "decoders.h"

namespace {

// Streams that inflate past this are compared up to it: every decoder stops there.
constexpr std::size_t output_limit = 1 << 20;
// The component's decoder gets its input in pieces this small, and its output room too, so that its state crosses
// every boundary a member's check can put in its way.
constexpr std::size_t piece_size = 61;
constexpr std::size_t room_size = 509;

struct Inflated {
  enum Verdict { accepted, refused, too_long } verdict = refused;
  std::string_view content;       // in the decoder's own output buffer, kept until its next stream
  const char* message = nullptr;  // zlib's words for a refusal
};

// The inflaters are libraries built without the fuzzer's coverage, so what they did is told to it here: each
// behaviour calls a function of its own, a new edge the first time it is seen (zlib's refusal by its words, the
// verdicts together, the content's size by powers of two).
template <int N>
[[gnu::noinline]] void seen() {
  static volatile int times = 0;
  times = times + 1;
}

template <int... N>
constexpr auto behaviour_table(std::integer_sequence<int, N...>) {
  return std::array<void (*)(), sizeof...(N)>{&seen<N>...};
}

constexpr auto behaviours = behaviour_table(std::make_integer_sequence<int, 64>());

constexpr const char* zlib_refusals[] = {
    "invalid block type",          "invalid stored block lengths",  "too many length or distance symbols",
    "invalid code lengths set",    "invalid bit length repeat",     "invalid code -- missing end-of-block",
    "invalid literal/lengths set", "invalid distances set",         "invalid literal/length code",
    "invalid distance code",       "invalid distance too far back",
};

void tell_fuzzer(const Inflated& zlib, Inflated::Verdict isal, Inflated::Verdict libdeflate) {
  std::size_t words = std::size(zlib_refusals);
  for (std::size_t k = 0; k < std::size(zlib_refusals); ++k) {
    words = zlib.message && std::string_view(zlib.message) == zlib_refusals[k] ? k : words;
  }
  behaviours[words]();
  behaviours[16 + zlib.verdict * 9 + isal * 3 + libdeflate]();
  std::size_t size_bits = 0;
  for (std::size_t size = zlib.content.size(); size > 0 && size_bits < 20; size >>= 1) {
    ++size_bits;
  }
  behaviours[43 + size_bits]();
}

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

// One output buffer per decoder, made once: a megabyte cleared for every input would take most of the run.
char* output_buffer(int decoder) {
  static std::unique_ptr<char[]> buffers[4];
  if (!buffers[decoder]) {
    buffers[decoder] = std::make_unique<char[]>(output_limit);
  }
  return buffers[decoder].get();
}

Inflated by_zlib(std::string_view in) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    broken("zlib's inflate starts");
  }
  Inflated out;
  char* buffer = output_buffer(0);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(buffer);
  stream.avail_out = static_cast<uInt>(output_limit);
  int status = inflate(&stream, Z_FINISH);
  out.content = std::string_view(buffer, output_limit - stream.avail_out);
  out.verdict = status == Z_STREAM_END                           ? Inflated::accepted
                : status == Z_BUF_ERROR && stream.avail_out == 0 ? Inflated::too_long
                                                                 : Inflated::refused;
  out.message = status == Z_DATA_ERROR ? stream.msg : nullptr;
  inflateEnd(&stream);
  return out;
}

// As ContentStream::decode_all drives it: a piece of input at a time, the output room refilled after each call, a
// call that moves nothing with input left is stuck, one with none left has met the input's end.
Inflated by_component(std::string_view in) {
  std::unique_ptr<archive::Decoder> decoder = archive::make_decoder(archive::method_deflated, 0);
  archive::Archive none;
  archive::Member member;
  std::uint64_t position = 0;
  std::uint64_t left = in.size();
  if (decoder->start(none, member, position, left).failed()) {
    broken("the component's decoder starts");
  }
  Inflated out;
  char* buffer = output_buffer(1);
  std::size_t made = 0;
  char room[room_size];
  std::size_t at = 0;
  std::size_t piece_end = 0;
  while (true) {
    if (at == piece_end) {
      piece_end = std::min(in.size(), at + piece_size);
    }
    archive::Decoded step = decoder->decode(in.data() + at, piece_end - at, room, room_size);
    if (step.status.failed()) {
      return out;
    }
    at += step.consumed;
    std::copy_n(room, std::min(step.made, output_limit - made), buffer + made);
    made = std::min(made + step.made, output_limit);
    out.content = std::string_view(buffer, made);
    if (made == output_limit) {
      out.verdict = Inflated::too_long;
      return out;
    }
    if (step.ended) {
      out.verdict = Inflated::accepted;
      return out;
    }
    // With fresh room, a decoder that moves no further is stuck, or at the end of its input.
    if (step.made == 0 && step.consumed == 0 && (at < piece_end || piece_end == in.size())) {
      return out;
    }
  }
}

Inflated by_isal(std::string_view in) {
  static auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  Inflated out;
  char* buffer = output_buffer(2);
  state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
  state->avail_in = static_cast<std::uint32_t>(in.size());
  state->next_out = reinterpret_cast<std::uint8_t*>(buffer);
  state->avail_out = static_cast<std::uint32_t>(output_limit);
  int status = isal_inflate(state.get());
  out.content = std::string_view(buffer, output_limit - state->avail_out);
  bool finished = status == ISAL_DECOMP_OK && state->block_state == ISAL_BLOCK_FINISH;
  out.verdict = finished                                            ? Inflated::accepted
                : status == ISAL_DECOMP_OK && state->avail_out == 0 ? Inflated::too_long
                                                                    : Inflated::refused;
  return out;
}

Inflated by_libdeflate(std::string_view in) {
  static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  Inflated out;
  char* buffer = output_buffer(3);
  std::size_t made = 0;
  libdeflate_result result =
      libdeflate_deflate_decompress(decompressor, in.data(), in.size(), buffer, output_limit, &made);
  out.content = std::string_view(buffer, result == LIBDEFLATE_SUCCESS ? made : 0);
  out.verdict = result == LIBDEFLATE_SUCCESS              ? Inflated::accepted
                : result == LIBDEFLATE_INSUFFICIENT_SPACE ? Inflated::too_long
                                                          : Inflated::refused;
  return out;
}

// How a decoder differed from zlib, over a run.
struct Differences {
  const char* name;
  std::atomic<unsigned long> accepted_refused{0};  // accepted what zlib refuses
  std::atomic<unsigned long> refused_accepted{0};  // refused what zlib accepts
  std::atomic<unsigned long> other_content{0};     // accepted, with other content
};

std::atomic<unsigned long> streams{0};
std::atomic<unsigned long> accepted_by_zlib{0};
Differences isal{"ISA-L"};
Differences libdeflate{"libdeflate"};

void print_differences() {
  std::fprintf(stderr, "deflate_fuzz: %lu streams, %lu accepted by zlib; the component's decoder agreed on all\n",
               streams.load(), accepted_by_zlib.load());
  for (const Differences* d : {&isal, &libdeflate}) {
    std::fprintf(stderr,
                 "deflate_fuzz: %s against zlib: accepted %lu that zlib refuses, refused %lu that zlib accepts, "
                 "other content for %lu\n",
                 d->name, d->accepted_refused.load(), d->refused_accepted.load(), d->other_content.load());
  }
}

// Past the limit, a decoder's verdict is unknown and only the content up to it counts.
bool same(const Inflated& a, const Inflated& b) {
  if (a.verdict == Inflated::too_long || b.verdict == Inflated::too_long) {
    std::size_t common = std::min(a.content.size(), b.content.size());
    return a.content.substr(0, common) == b.content.substr(0, common);
  }
  return a.verdict == b.verdict && (a.verdict == Inflated::refused || a.content == b.content);
}

void count(Differences& differences, const Inflated& zlib, const Inflated& other) {
  if (same(zlib, other)) {
    return;
  }
  std::atomic<unsigned long>& counter =
      other.verdict == Inflated::accepted && zlib.verdict == Inflated::refused   ? differences.accepted_refused
      : other.verdict == Inflated::refused && zlib.verdict == Inflated::accepted ? differences.refused_accepted
                                                                                 : differences.other_content;
  ++counter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(print_differences);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Inflated zlib = by_zlib(in);
  ++streams;
  accepted_by_zlib += zlib.verdict == Inflated::accepted ? 1 : 0;
  if (!same(zlib, by_component(in))) {
    broken("the component's decoder agrees with zlib");
  }
  Inflated isal_inflated = by_isal(in);
  Inflated libdeflate_inflated = by_libdeflate(in);
  count(isal, zlib, isal_inflated);
  count(libdeflate, zlib, libdeflate_inflated);
  tell_fuzzer(zlib, isal_inflated.verdict, libdeflate_inflated.verdict);
  return 0;
}
