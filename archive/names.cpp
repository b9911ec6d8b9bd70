/*
 * Turns raw member-name bytes into text, compares two such names, and words decoding errors and
 * byte strings the way Python does. The caller's flag picks the decoding: code page 437, which
 * maps any byte, or strict UTF-8, which can fail. Both yield UTF-32 code points, so names stored
 * under different flags can be compared, and a code page name can be encoded again as UTF-8. The
 * strict decoder records its first error as a byte range and a reason, from which the error
 * message is built. Nothing is kept between calls.
 */
#include "names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace archive::names {

namespace {

// Code page 437's upper half; the lower half is ASCII.
constexpr char32_t cp437_upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Cannot fail: each byte gives exactly one code point. Byte 0x82 reads entry 2 of the table,
// U+00E9.
std::u32string from_cp437(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    text.push_back(c < 0x80 ? char32_t{c} : cp437_upper[c - 0x80]);
  }
  return text;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where Python's strict UTF-8 decoder stops: the bytes [start, end) it names and why (CPython's
// unicode_decode_utf8 and stringlib's utf8_decode, whose rules for a sequence cut short by the end differ from those
// for one cut short by a wrong byte).
struct Utf8Error {
  std::size_t start = 0;
  // Exclusive, so a one-byte error has end == start + 1.
  std::size_t end = 0;
  const char* reason = "";
};

// The sequence that starts at `at` with `lead` (0xC2-0xF4): its length, or the error Python reports there.
std::size_t sequence_length(std::string_view bytes, std::size_t at, unsigned char lead, Utf8Error& error) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The bytes really there, at most `length`; the loop below must not read past them.
  std::size_t have = std::min(bytes.size() - at, length);
  auto invalid = [&](std::size_t wrong) {
    error = {at, at + wrong, "invalid continuation byte"};
    return std::size_t{0};
  };
  // The second byte's range narrows for the leads whose shortest forms would be overlong, surrogates or past
  // U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // A wrong byte is reported ahead of a missing one: E2 28 at the very end is an invalid
  // continuation at k = 1, not an unexpected end. The range then covers the lead and the k - 1
  // bytes that did fit.
  for (std::size_t k = 1; k < have; ++k) {
    bool fits = k == 1 ? byte(1) >= low && byte(1) <= high : is_continuation(byte(k));
    if (!fits) {
      return invalid(k);
    }
  }
  if (have < length) {
    error = {at, bytes.size(), "unexpected end of data"};
    return 0;
  }
  return length;
}

// Strict, as Python's decoder: no overlong forms, no surrogates, nothing past U+10FFFF; the first error as Python
// reports it.
std::optional<std::u32string> from_utf8(std::string_view bytes, Utf8Error* error = nullptr) {
  std::u32string text;
  Utf8Error found;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[at]);
    // Zero stands for an error. Bytes 0x80-0xC1 and 0xF5-0xFF keep it, as they can start no
    // sequence.
    std::size_t length = lead < 0x80 ? 1 : 0;
    if (lead >= 0xC2 && lead <= 0xF4) {
      length = sequence_length(bytes, at, lead, found);
    } else if (length == 0) {
      found = {at, at + 1, "invalid start byte"};
    }
    if (length == 0) {
      if (error) {
        *error = found;
      }
      return std::nullopt;
    }
    // The mask drops the lead's length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3
    // A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      point = point << 6 | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    }
    text.push_back(point);
    at += length;
  }
  return text;
}

std::optional<std::u32string> decoded(std::string_view bytes, bool utf8) {
  return utf8 ? from_utf8(bytes) : std::optional<std::u32string>(from_cp437(bytes));
}

void append_utf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
    return;
  }
  std::size_t length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  constexpr unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
  // The lead takes the bits above the 6 that each later byte carries: U+00E9 gives 0xC0 | 3 = C3,
  // then A9.
  out.push_back(static_cast<char>(leads[length] | (point >> (6 * (length - 1)))));
  for (std::size_t k = length - 1; k > 0; --k) {
    out.push_back(static_cast<char>(0x80 | ((point >> (6 * (k - 1))) & 0x3F)));
  }
}

}  // namespace

bool same(std::string_view a, bool a_utf8, std::string_view b, bool b_utf8) {
  if (a_utf8 == b_utf8) {
    // Each decoding takes distinct bytes to distinct text.
    return a == b;
  }
  // Just one side is UTF-8 here, and only that one can fail to decode; the names then differ.
  std::optional<std::u32string> text_a = decoded(a, a_utf8);
  std::optional<std::u32string> text_b = decoded(b, b_utf8);
  return text_a && text_b && *text_a == *text_b;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  Utf8Error error;
  if (from_utf8(bytes, &error)) {
    return std::nullopt;
  }
  // Room for the longer wording with two 20-digit positions; the reason is appended outside the
  // buffer.
  char text[96];
  if (error.end - error.start == 1) {
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %zu: ",
                  static_cast<unsigned char>(bytes[error.start]), error.start);
  } else {
    // The last position is printed inclusive: a range [3, 5) reads "3-4".
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode bytes in position %zu-%zu: ", error.start,
                  error.end - 1);
  }
  return std::string(text) + error.reason;
}

std::string zipfile_name(std::string_view bytes, bool utf8) {
  // Without a NUL, find() returns npos and substr() keeps the whole name.
  bytes = bytes.substr(0, bytes.find('\0'));
  if (utf8) {
    // Passed on unchecked: invalid UTF-8 would come out as it is, so validity is the caller's to
    // establish, as with utf8_error().
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size());
  for (char32_t point : from_cp437(bytes)) {
    append_utf8(out, point);
  }
  return out;
}

std::string bytes_repr(std::string_view bytes) {
  // Double quotes are used only when the bytes hold a single quote and no double one: it's becomes
  // b"it's".
  bool single = bytes.find('\'') == std::string_view::npos || bytes.find('"') != std::string_view::npos;
  char quote = single ? '\'' : '"';
  std::string out = "b";
  out.push_back(quote);
  for (unsigned char c : bytes) {
    // Only the enclosing quote is escaped; the other kind stays bare.
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Backslash, x, two digits and the NUL; an unsigned char never needs a third digit.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace archive::names
