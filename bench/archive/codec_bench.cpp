// The checks' libraries side by side on one archive's members, held in memory, on one thread:
//   codec_bench ARCHIVE [RUNS]
// inflating every deflated member with its CRC-32 (zlib streaming through the checks' 256 KiB buffer, with its own
// CRC-32 and with ISA-L's, which is what the checks run; ISA-L the same way; libdeflate whole, into a buffer as
// large as the member), and the CRC-32 of every stored member (zlib, ISA-L, libdeflate). Medians of RUNS (default 9).
// Built where ISA-L and libdeflate are both found.
#include <archive/reader.h>

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t output_size = 256 * 1024;

// One member as the codecs take it. `data` points into Members::file and `size` counts the bytes
// as they lie in the archive, while `crc` is the value the archive records, which the passes
// compare with what they compute.
struct Content {
  const unsigned char* data;
  std::size_t size;
  std::size_t inflated_size;
  std::uint32_t crc;
};

// `file` owns the bytes that both lists point into, so it must not be resized or refilled once
// they are built. Moving a Members keeps those pointers good, but a copy's lists would still point
// into the first object's buffer.
struct Members {
  std::vector<unsigned char> file;
  std::vector<Content> deflated;
  std::vector<Content> stored;
};

Members load(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  archive::Result<archive::Archive> opened = archive::Archive::open(fd);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s: %s\n", path, opened.failure().before.c_str());
    std::exit(2);
  }
  Members members;
  // Sized in full before any Content is made, since a later reallocation would leave their
  // pointers dangling.
  members.file.resize(opened.value().file_size());
  if (pread(fd, members.file.data(), members.file.size(), 0) != static_cast<ssize_t>(members.file.size())) {
    std::perror("pread");
    std::exit(2);
  }
  for (const archive::Member& member : opened.value().members()) {
    Content content{members.file.data() + member.data_position, member.compressed_size, member.uncompressed_size,
                    member.crc};
    // Method 8 is deflate and 0 is stored; a member with another method goes into neither list, so
    // it is neither timed nor counted.
    if (member.method == 8) {
      members.deflated.push_back(content);
    } else if (member.method == 0) {
      members.stored.push_back(content);
    }
  }
  close(fd);
  return members;
}

// The median time of `runs` passes of `pass`, which returns how many members came out wrong.
template <typename Pass>
double median_ms(int runs, Pass pass) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    // The pass runs inside the timed span, and one wrong member ends the program, so no median is
    // ever printed for a codec that failed.
    if (pass() != 0) {
      std::fprintf(stderr, "a member came out wrong\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 9 runs this is index 4, the fifth smallest; an even count takes the upper of the two
  // middle times, unaveraged.
  return times[times.size() / 2];
}

// `isal_crc`: the CRC-32 by ISA-L, as the component's checks take it beside zlib's inflate.
int zlib_inflate(const std::vector<Content>& members, unsigned char* out, bool isal_crc) {
  z_stream stream{};
  // Negative window bits select raw deflate, because archive members carry no zlib header or
  // trailer.
  inflateInit2(&stream, -MAX_WBITS);
  int wrong = 0;
  for (const Content& member : members) {
    // Resetting keeps zlib's allocations, so their cost falls once on a pass instead of once on
    // each member.
    inflateReset(&stream);
    stream.next_in = const_cast<unsigned char*>(member.data);
    stream.avail_in = static_cast<uInt>(member.size);
    uLong crc = 0;
    int status = Z_OK;
    // A 600 KiB member takes turns of 256, 256 and 88 KiB. The CRC is carried along in each turn
    // because the next one overwrites `out`. Input that runs out early makes inflate return an
    // error status, which ends the loop and counts as wrong.
    while (status == Z_OK) {
      stream.next_out = out;
      stream.avail_out = output_size;
      status = inflate(&stream, Z_NO_FLUSH);
      std::size_t made = output_size - stream.avail_out;
      crc = isal_crc ? crc32_gzip_refl(static_cast<std::uint32_t>(crc), out, made) : crc32_z(crc, out, made);
    }
    wrong += status != Z_STREAM_END || crc != member.crc;
  }
  inflateEnd(&stream);
  return wrong;
}

int isal_inflate_members(const std::vector<Content>& members, unsigned char* out) {
  // The state holds its own history buffer and decoding tables, which makes it large for the
  // stack.
  auto state = std::make_unique<inflate_state>();
  int wrong = 0;
  for (const Content& member : members) {
    // This init also sets up raw deflate with no checksum of its own, hence the separate CRC
    // below.
    isal_inflate_init(state.get());
    state->next_in = const_cast<unsigned char*>(member.data);
    state->avail_in = static_cast<std::uint32_t>(member.size);
    std::uint32_t crc = 0;
    int status = ISAL_DECOMP_OK;
    // Unlike zlib, the status stays ISAL_DECOMP_OK at the end of the stream, so the block state
    // has to tell when a member is finished.
    while (status == ISAL_DECOMP_OK && state->block_state != ISAL_BLOCK_FINISH) {
      state->next_out = out;
      state->avail_out = output_size;
      status = isal_inflate(state.get());
      crc = crc32_gzip_refl(crc, out, output_size - state->avail_out);
    }
    wrong += state->block_state != ISAL_BLOCK_FINISH || crc != member.crc;
  }
  return wrong;
}

int libdeflate_inflate(const std::vector<Content>& members) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<unsigned char> whole;
  int wrong = 0;
  for (const Content& member : members) {
    // The vector keeps its capacity between members, but resize zero-fills the bytes it adds, and
    // that is part of the measured time.
    whole.resize(member.inflated_size);
    std::size_t made = 0;
    // Passing `made` lets a shorter result count as success, which the CRC over `made` bytes then
    // catches; a result longer than the recorded size fails for lack of space.
    bool ok = libdeflate_deflate_decompress(decompressor, member.data, member.size, whole.data(), whole.size(),
                                            &made) == LIBDEFLATE_SUCCESS;
    wrong += !ok || libdeflate_crc32(0, whole.data(), made) != member.crc;
  }
  libdeflate_free_decompressor(decompressor);
  return wrong;
}

template <typename Crc>
int crc_members(const std::vector<Content>& members, Crc crc) {
  int wrong = 0;
  for (const Content& member : members) {
    wrong += crc(member.data, member.size) != member.crc;
  }
  return wrong;
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::size_t total(const std::vector<Content>& members, bool inflated) {
  std::size_t sum = 0;
  for (const Content& member : members) {
    sum += inflated ? member.inflated_size : member.size;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: codec_bench ARCHIVE [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  Members members = load(argv[1]);
  // Allocated and zeroed once, before any timing, then shared by the zlib and ISA-L passes, which
  // run one after another.
  auto out = std::make_unique<unsigned char[]>(output_size);
  std::printf("%zu deflated members, %.1f MiB inflating to %.1f MiB; %zu stored, %.1f MiB\n", members.deflated.size(),
              mib(total(members.deflated, false)), mib(total(members.deflated, true)), members.stored.size(),
              mib(total(members.stored, false)));
  // The medians are arguments of a single call, so C++ leaves open which codec is timed first, and
  // nothing is printed until all four are done.
  std::printf(
      "inflate + CRC-32: zlib %.1f ms (with ISA-L's CRC-32, as the checks take it: %.1f ms), ISA-L %.1f ms, "
      "libdeflate (whole members) %.1f ms\n",
      median_ms(runs, [&] { return zlib_inflate(members.deflated, out.get(), false); }),
      median_ms(runs, [&] { return zlib_inflate(members.deflated, out.get(), true); }),
      median_ms(runs, [&] { return isal_inflate_members(members.deflated, out.get()); }),
      median_ms(runs, [&] { return libdeflate_inflate(members.deflated); }));
  // Each wrapper starts from 0, the initial value for a whole buffer in all three libraries, so
  // their results compare directly with the recorded CRC.
  auto zlib_crc = [](const unsigned char* data, std::size_t size) { return crc32_z(0, data, size); };
  auto isal_crc = [](const unsigned char* data, std::size_t size) { return crc32_gzip_refl(0, data, size); };
  auto libdeflate_crc = [](const unsigned char* data, std::size_t size) { return libdeflate_crc32(0, data, size); };
  std::printf("CRC-32 of the stored members: zlib %.1f ms, ISA-L %.1f ms, libdeflate %.1f ms\n",
              median_ms(runs, [&] { return crc_members(members.stored, zlib_crc); }),
              median_ms(runs, [&] { return crc_members(members.stored, isal_crc); }),
              median_ms(runs, [&] { return crc_members(members.stored, libdeflate_crc); }));
  return 0;
}
