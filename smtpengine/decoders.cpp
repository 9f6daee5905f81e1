// The decoders of fetched mail: quoted-printable and base64 as streams
// (a group or escape cut by a piece's end is carried to the next piece),
// the iso-8859-1 encoded words of subjects and file names, and the names
// an attachment may take in a folder.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kernel/utf.h"
#include "smtpengine/engine.h"
#include "smtpengine/pop3.h"

namespace mvn::smtpengine {

using namespace pop3;

namespace {

std::int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

std::int32_t Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The value of each byte as a base64 character, 0x40 for a byte outside
// the alphabet.
constexpr auto kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = 0x40;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string DecodeText(const std::string& text, bool base64) {
  std::string out(text.size() + 4, '\0');
  DecoderCarry carry;
  unsigned char* o = reinterpret_cast<unsigned char*>(out.data());
  std::size_t n = base64 ? DecodeBase64(&carry, text.data(), text.size(), o, true)
                         : DecodeQuotedPrintable(&carry, text.data(), text.size(), o, true);
  out.resize(n);
  return out;
}

}  // namespace

std::size_t DecodeQuotedPrintable(DecoderCarry* carry, const char* in, std::size_t length, unsigned char* out,
                                  bool finish) {
  std::string text(carry->bytes, static_cast<std::size_t>(carry->count));
  text.append(in, length);
  carry->count = 0;
  std::size_t o = 0;
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    char c = text[i];
    if (c != '=') {
      out[o++] = static_cast<unsigned char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      // "=" at the end of the input: its escape may follow in the next
      // piece.
      if (finish) {
        out[o++] = '=';
      } else {
        carry->bytes[0] = '=';
        carry->count = 1;
      }
      break;
    }
    char a = text[i + 1];
    if (a == '\r' && i + 2 >= n && !finish) {
      // A soft line break cut between its CR and LF: the LF goes too.
      carry->bytes[0] = '=';
      carry->bytes[1] = '\r';
      carry->count = 2;
      break;
    }
    if (a == '\r' || a == '\n') {
      // A soft line break ("=" CR LF, "=" LF or "=" CR): the break goes and
      // the text after it, in this piece or the next, goes on.
      i += a == '\r' && i + 2 < n && text[i + 2] == '\n' ? 3 : 2;
      continue;
    }
    if (a == '"' || a == '?') {
      out[o++] = '=';
      ++i;
      continue;
    }
    if (i + 2 >= n) {
      if (finish) {
        out[o++] = '=';
        out[o++] = static_cast<unsigned char>(a);
      } else {
        carry->bytes[0] = '=';
        carry->bytes[1] = a;
        carry->count = 2;
      }
      break;
    }
    out[o++] = static_cast<unsigned char>((HexValue(a) << 4) | HexValue(text[i + 2]));
    i += 3;
  }
  return o;
}

std::size_t DecodeBase64(DecoderCarry* carry, const char* in, std::size_t length, unsigned char* out, bool finish) {
  std::size_t o = 0;
  auto group = [&](const char* g, int count) {
    std::int32_t v[4] = {0, 0, 0, 0};
    int pads = 0;
    for (int k = 0; k < count; ++k) {
      if (g[k] == '=') {
        ++pads;
      } else {
        v[k] = Base64Value(static_cast<unsigned char>(g[k]));
      }
    }
    std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                         (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Four characters give three bytes, less one per pad; a cut group of
    // two or three characters gives one or two.
    int bytes = (count == 4 ? 3 : count - 1) - pads;
    if (bytes > 0) out[o++] = static_cast<unsigned char>(bits >> 16);
    if (bytes > 1) out[o++] = static_cast<unsigned char>(bits >> 8);
    if (bytes > 2) out[o++] = static_cast<unsigned char>(bits);
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  for (std::size_t i = 0; i < length;) {
    // Whole groups of four alphabet characters, with nothing carried, are
    // decoded straight: the body of a base64 part is nearly all such.
    if (carry->count == 0) {
      while (i + 4 <= length) {
        std::uint32_t a = kBase64Values[bytes[i]], b = kBase64Values[bytes[i + 1]];
        std::uint32_t c = kBase64Values[bytes[i + 2]], d = kBase64Values[bytes[i + 3]];
        if ((a | b | c | d) & 0x40) break;
        std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        out[o++] = static_cast<unsigned char>(bits >> 16);
        out[o++] = static_cast<unsigned char>(bits >> 8);
        out[o++] = static_cast<unsigned char>(bits);
        i += 4;
      }
      if (i >= length) break;
    }
    unsigned char c = bytes[i++];
    // Line ends, blanks and other bytes outside the alphabet carry no bits.
    if (c != '=' && kBase64Values[c] & 0x40) continue;
    carry->bytes[carry->count++] = static_cast<char>(c);
    if (carry->count == 4) {
      group(carry->bytes, 4);
      carry->count = 0;
    }
  }
  if (finish) {
    if (carry->count >= 2) group(carry->bytes, carry->count);
    carry->count = 0;
  }
  return o;
}

std::string SanitiseAttachmentName(const std::string& name) {
  std::size_t cut = name.find_last_of("/\\:");
  std::string part = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string clean;
  for (char c : part) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    clean += c;
  }
  std::size_t first = clean.find_first_not_of(" \t");
  std::size_t last = clean.find_last_not_of(" \t");
  clean = first == std::string::npos ? "" : clean.substr(first, last - first + 1);
  if (clean.find_first_not_of('.') == std::string::npos) return "noname";
  // No hidden file, and never "." or "..".
  for (std::size_t i = 0; i < clean.size() && clean[i] == '.'; ++i) clean[i] = '_';
  return clean;
}

std::string DecodeEncodedWords(const std::string& text, std::size_t from) {
  std::string out = text;
  std::size_t at = from;
  for (int words = 0; words < 4; ++words) {
    at = FindNoCase(out, kEncodedWord, at);
    if (at == std::string::npos) break;
    std::size_t letter = at + std::strlen(kEncodedWord);
    if (letter + 1 >= out.size() || out[letter + 1] != '?') break;
    char kind = Lower(out[letter]);
    if (kind != 'q' && kind != 'b') break;
    std::size_t start = letter + 2;
    std::size_t end = out.find("?=", start);
    if (end == std::string::npos) break;
    std::string encoded = out.substr(start, end - start);
    if (kind == 'q')
      for (char& c : encoded)
        if (c == '_') c = ' ';
    std::string decoded = Latin1ToUtf8(DecodeText(encoded, kind == 'b'));
    out.replace(at, end + 2 - at, decoded);
    at += decoded.size();
  }
  if (out.size() > static_cast<std::size_t>(kLineRoom)) {
    // Cut to the line's room, never inside a UTF-8 character, and with the
    // line end it had: the next header stays a line of its own.
    std::string end;
    if (!out.empty() && out.back() == '\n') end = out.size() > 1 && out[out.size() - 2] == '\r' ? "\r\n" : "\n";
    out.resize(mvn::kernel::Utf8CutPoint(out, static_cast<std::size_t>(kLineRoom) - end.size()));
    out += end;
  }
  return out;
}

}  // namespace mvn::smtpengine
