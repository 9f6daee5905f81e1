// The MIME reader of a fetched message: the main headers, the boundaries,
// each part's headers and body. Text is kept in the mail file; the body of
// a part that names a file is decoded into an attachment file of its own,
// created new in the attachment folder. Both files are written in large
// pieces.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/utf.h"
#include "smtpengine/engine.h"
#include "smtpengine/pop3.h"

namespace mvn::smtpengine {
namespace pop3 {

namespace {

// Writes every byte to a file of the fetch; false on a failed write.
bool WriteBytes(int fd, const void* data, std::size_t count) {
  return count == 0 || WriteAll(fd, static_cast<const char*>(data), count) == static_cast<long>(count);
}

// The files of a fetch are written in pieces of about this size.
constexpr std::size_t kOutBatch = 65536;

}  // namespace

// Writes what is waiting for the file; false on a failed write.
bool FlushOut(int fd, std::string* pending) {
  bool ok = WriteBytes(fd, pending->data(), pending->size());
  pending->clear();
  return ok;
}

namespace {

bool FlushWhenFull(int fd, std::string* pending) { return pending->size() < kOutBatch || FlushOut(fd, pending); }

// Bytes for a file of the fetch: gathered, written once there are enough.
bool Out(int fd, std::string* pending, const void* data, std::size_t count) {
  pending->append(static_cast<const char*>(data), count);
  return FlushWhenFull(fd, pending);
}

// Room for count more bytes at the end of pending; the caller shrinks it
// to what it wrote there.
unsigned char* OutRoom(std::string* pending, std::size_t count, std::size_t* at) {
  *at = pending->size();
  pending->resize(*at + count);
  return reinterpret_cast<unsigned char*>(pending->data() + *at);
}

}  // namespace

// A kept line into the mail file (quoted-printable decoded in such a part).
bool WriteMailText(ChannelContext* ch, const std::string& line) {
  if (ch->mailFd < 0) return true;
  if (ch->partEncoding != kEncodingQuoted) return Out(ch->mailFd, &ch->mailOut, line.data(), line.size());
  std::size_t at = 0;
  unsigned char* o = OutRoom(&ch->mailOut, line.size() + 4, &at);
  std::size_t n = DecodeQuotedPrintable(&ch->textCarry, line.data(), line.size(), o, false);
  ch->mailOut.resize(at + n);
  return FlushWhenFull(ch->mailFd, &ch->mailOut);
}

// Decoded part bytes into the attachment file.
bool WriteAttachment(ChannelContext* ch, const std::string& line) {
  ch->attachmentBytesRead += static_cast<std::int64_t>(line.size());
  if (ch->partEncoding != kEncodingBase64 && ch->partEncoding != kEncodingQuoted) return Out(ch->attachFd, &ch->attachOut, line.data(), line.size());
  std::size_t at = 0;
  unsigned char* o = OutRoom(&ch->attachOut, line.size() + 4, &at);
  std::size_t n = ch->partEncoding == kEncodingBase64 ? DecodeBase64(&ch->attachCarry, line.data(), line.size(), o, false)
                                        : DecodeQuotedPrintable(&ch->attachCarry, line.data(), line.size(), o, false);
  ch->attachOut.resize(at + n);
  return FlushWhenFull(ch->attachFd, &ch->attachOut);
}

// Closes the attachment being written and notes it; false when its last
// bytes could not be written.
bool FinishAttachment(ChannelContext* ch) {
  if (ch->attachFd < 0) return true;
  unsigned char rest[8];
  std::size_t n = 0;
  if (ch->partEncoding == kEncodingBase64) n = DecodeBase64(&ch->attachCarry, "", 0, rest, true);
  if (ch->partEncoding == kEncodingQuoted) n = DecodeQuotedPrintable(&ch->attachCarry, "", 0, rest, true);
  ch->attachOut.append(reinterpret_cast<const char*>(rest), n);
  bool ok = FlushOut(ch->attachFd, &ch->attachOut);
  CloseFd(ch->attachFd);
  ch->attachFd = -1;
  ch->attachCarry = DecoderCarry{};
  char line[kSmallBlockSize + 32];
  std::snprintf(line, sizeof line, "[Attachment saved to %c%s%c]\r\n", '"', ch->attachPath, '"');
  if (!g_params.noAttachmentLines && ch->mailFd >= 0) ok = Out(ch->mailFd, &ch->mailOut, line, std::strlen(line)) && ok;
  LogText(ch, line);
  ++ch->attachmentsSaved;
  ++ch->attachmentSequence;
  return ok;
}

namespace {

// Cuts a name (keeping its extension) so that the path fits, never inside
// a UTF-8 character.
std::string FitName(const std::string& name, std::size_t room) {
  if (name.size() <= room) return name;
  std::size_t dot = name.rfind('.');
  std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
  if (extension.size() >= room) extension.clear();
  std::size_t keep = mvn::kernel::Utf8CutPoint(name, room - extension.size());
  return name.substr(0, keep) + extension;
}

// Creates the part's attachment file: new, never over another file; a
// taken name gets "_1", "_2" ... before its extension.
bool CreateAttachment(ChannelContext* ch, const std::string& name) {
  LogFormat(ch, "[AttachDir = '%s']\r\n", ch->attachDir);
  LogFormat(ch, "[Filename = '%s']\r\n", name.c_str());
  if (!FinishAttachment(ch)) return false;
  std::string directory = ch->attachDir;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  char prefix[16] = "";
  if (ch->savedAttachments) std::snprintf(prefix, sizeof prefix, "%1d-", ch->attachmentSequence + 1);
  std::string base = std::string(prefix) + name;
  std::string path;
  int fd = -1;
  // Each name of the fetch goes on from the suffix its last file took, so
  // many parts of one name cost one creation each; only files that were
  // there before the fetch are stepped over.
  std::int32_t& next = ch->nameSuffixes[base];
  for (int tries = 0; tries < 1000 && directory.size() + kShortestName <= kPathRoom; ++tries) {
    const std::int32_t attempt = next++;
    std::string candidate = base;
    std::string suffix;
    if (attempt > 0) suffix = "_" + std::to_string(attempt);
    std::size_t room = kPathRoom - directory.size() - suffix.size();
    candidate = FitName(candidate, room);
    if (!suffix.empty()) {
      std::size_t dot = candidate.rfind('.');
      if (dot == std::string::npos || dot == 0) dot = candidate.size();
      candidate.insert(dot, suffix);
    }
    path = directory + candidate;
    bool exists = false;
    fd = CreateNew(path.c_str(), &exists);
    if (fd >= 0 || !exists) break;
  }
  LogFormat(ch, "[Creating '%s']\r\n", path.c_str());
  if (fd < 0) {
    // The part's content goes nowhere; the fetch goes on.
    LogFormat(ch, "[Cannot open '%s']\r\n", path.c_str());
    return true;
  }
  ch->attachFd = fd;
  CopyField(ch->attachPath, path.c_str());
  ch->createdFiles += path;
  ch->createdFiles += '\0';
  ch->attachCarry = DecoderCarry{};
  return true;
}

// The body of a part starts: the attachment file of a named part, or of an
// unnamed base64 part when parameter 14 asks for it.
bool StartBody(ChannelContext* ch) {
  ch->textCarry = DecoderCarry{};
  if (ch->partNamed) return CreateAttachment(ch, ch->attachName[0] ? ch->attachName : "noname");
  if (ch->partEncoding == kEncodingBase64 && ch->attachFd < 0 && ch->saveAttachments)
    return CreateAttachment(ch, ch->attachName[0] ? ch->attachName : "noname");
  return true;
}

bool TakeEncoding(ChannelContext* ch, const std::string& line) {
  if (!StartsWithNoCase(line, "Content-Transfer-Encoding:")) return false;
  std::string rest = line.substr(26);
  if (FindNoCase(rest, "base64") != std::string::npos) {
    ch->partEncoding = kEncodingBase64;
    LogText(ch, "[Encoding is BASE64]\r\n");
  } else if (FindNoCase(rest, "quoted-printable") != std::string::npos) {
    ch->partEncoding = kEncodingQuoted;
    LogText(ch, "[Encoding is QUOTED]\r\n");
  } else if (FindNoCase(rest, "7bit") != std::string::npos) {
    ch->partEncoding = kEncoding7Bit;
    LogText(ch, "[Encoding is 7-bit]\r\n");
  }
  return true;
}

// The value of "word" in the line: quoted, or up to the line end (or a
// ';'); empty when absent.
std::string ParameterValue(const std::string& line, std::size_t from, const char* word, bool quotedOnly) {
  std::size_t at = FindNoCase(line, word, from);
  if (at == std::string::npos) return "";
  std::size_t start = at + std::strlen(word);
  std::string bare = WithoutLineEnd(line);
  if (start >= bare.size()) return "";
  if (bare[start] == '"') {
    std::size_t end = bare.find('"', start + 1);
    return bare.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  if (quotedOnly) return "";
  std::size_t end = bare.find(';', start);
  std::string value = bare.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

void SetBoundary(char* field, std::int32_t* length, const std::string& value) {
  std::string text = "--" + value.substr(0, kSmallBlockSize - 3);
  CopyField(field, text.c_str());
  *length = static_cast<std::int32_t>(std::strlen(field));
}

bool BoundaryLine(ChannelContext* ch, const std::string& line) {
  bool match =
      (ch->boundaryLength > 0 && line.compare(0, static_cast<std::size_t>(ch->boundaryLength), ch->boundary) == 0) ||
      (ch->altBoundaryLength > 0 &&
       line.compare(0, static_cast<std::size_t>(ch->altBoundaryLength), ch->altBoundary) == 0);
  if (!match) return false;
  ++ch->boundariesSeen;
  ch->mimeState = kMimePartHeaders;
  ch->partEncoding = kEncodingNone;
  ch->partNamed = false;
  ch->partIsMessage = false;
  CopyField(ch->attachName, "incoming.mai");
  ch->textCarry = DecoderCarry{};
  LogText(ch, "[Boundary line found]\r\n");
  return true;
}

// A header that names a file: its value decoded, cut to its last part and
// made safe, as the part's attachment name.
bool NamesFile(ChannelContext* ch, const std::string& line) {
  if (!StartsWithNoCase(line, "Content-Disposition:") && !StartsWithNoCase(line, "Content-Type:")) return false;
  if (line.size() <= 13 || FindNoCase(line, "name=", 13) == std::string::npos) return false;
  std::string value = ParameterValue(line, 13, "name=", false);
  if (FindNoCase(value, kEncodedWord) != std::string::npos) {
    LogText(ch, "[iso-8859]\r\n");
    value = DecodeEncodedWords(value, 0);
    LogFormat(ch, "[r:%s]\r\n", value.c_str());
  }
  std::string name = SanitiseAttachmentName(value);
  CopyField(ch->attachName, FitName(name, kPathRoom).c_str());
  ch->partNamed = true;
  LogFormat(ch, "[Filename='%s']\r\n", ch->attachName);
  return true;
}

}  // namespace

// 1 keep the line in the mail file, 0 consume it, < 0 the fetch failed.
std::int32_t MimeReader(ChannelContext* ch, std::string* line) {
  bool blank = IsBlankLine(*line);
  switch (ch->mimeState) {
    case kMimeMainHeaders:
      if (blank) {
        LogText(ch, "[Not doing MIME/2]\r\n");
        ch->mimeState = kMimeOff;
        return 1;
      }
      if (StartsWithNoCase(*line, "Subject:") && (FindNoCase(*line, "=?iso-8859-1?q?") != std::string::npos ||
                                                  FindNoCase(*line, "=?iso-8859-1?b?") != std::string::npos)) {
        JoinContinuation(ch, line, '=');
        *line = DecodeEncodedWords(*line, 9);
        return 1;
      }
      if (StartsWithNoCase(*line, "MIME-Version: 1.0")) {
        LogText(ch, "[MIME version found]\r\n");
        ch->mimeState = kMimeVersionHeaders;
      }
      return 1;
    case kMimeVersionHeaders:
      if (blank) {
        if (ch->partEncoding != kEncodingNone) {
          ch->mimeState = kMimePartBody;
          LogText(ch, "[MIME w/o boundary]\r\n");
          if (!StartBody(ch)) return SME_CANNOT_CREATE;
        } else {
          ch->mimeState = kMimeOff;
          LogText(ch, "[Not doing MIME]\r\n");
        }
        return 1;
      }
      if (StartsWithNoCase(*line, "Subject:") || StartsWithNoCase(*line, "To:") || StartsWithNoCase(*line, "From:"))
        return 1;
      if (StartsWithNoCase(*line, "Content-Type:") || StartsWithNoCase(*line, "Content-Disposition:"))
        JoinContinuation(ch, line, ';');
      if (StartsWithNoCase(*line, "Content-Type:") && FindNoCase(*line, "Boundary=") != std::string::npos) {
        std::string value = ParameterValue(*line, 13, "Boundary=", false);
        if (!value.empty()) {
          SetBoundary(ch->boundary, &ch->boundaryLength, value);
          ch->altBoundaryLength = 0;
          ch->mimeState = kMimePreamble;
          if (!FinishAttachment(ch)) return SME_CANNOT_CREATE;
          LogFormat(ch, "[MIME boundary defined %d (%s)]\r\n", ch->boundaryLength, ch->boundary);
          return 0;
        }
      }
      if (TakeEncoding(ch, *line)) return 0;
      NamesFile(ch, *line);
      return 0;
    case kMimePreamble:
      BoundaryLine(ch, *line);
      return 0;
    case kMimePartHeaders:
      LogText(ch, "[Looking for encoding]\r\n");
      if (blank) {
        // Only an inline message holds its body back: its own headers
        // follow as part headers. Any other part's body starts here, so
        // that no text of an inline text part is lost.
        if (!(ch->inlinePart && ch->partIsMessage)) {
          ch->mimeState = kMimePartBody;
          if (!StartBody(ch)) return SME_CANNOT_CREATE;
        }
        return 0;
      }
      ch->inlinePart = false;
      if (StartsWithNoCase(*line, "Content-Type:") || StartsWithNoCase(*line, "Content-Disposition:"))
        JoinContinuation(ch, line, ';');
      if (TakeEncoding(ch, *line)) return 0;
      if (StartsWithNoCase(*line, "Content-Type: multipart/alternative;") ||
          StartsWithNoCase(*line, "Content-Type: multipart/mixed;")) {
        std::string value = ParameterValue(*line, 13, "Boundary=", true);
        if (!value.empty()) {
          SetBoundary(ch->altBoundary, &ch->altBoundaryLength, value);
          LogFormat(ch, "[Alternate MIME boundary defined %d (%s)]\r\n", ch->altBoundaryLength, ch->altBoundary);
          return 0;
        }
      }
      if (StartsWithNoCase(*line, "Content-Type: message/rfc822")) ch->inlinePart = ch->partIsMessage = true;
      if (StartsWithNoCase(*line, "Content-Disposition:")) {
        std::size_t at = FindNoCase(*line, "inline", 20);
        if (at != std::string::npos && (at + 6 >= line->size() || (*line)[at + 6] != ';')) {
          ch->inlinePart = true;
          LogText(ch, "[inline]\r\n");
        }
      }
      NamesFile(ch, *line);
      return 0;
    case kMimePartBody:
      if (BoundaryLine(ch, *line)) {
        if (!FinishAttachment(ch)) return SME_CANNOT_CREATE;
        return 0;
      }
      if (ch->attachFd >= 0) {
        if (!WriteAttachment(ch, *line)) return SME_CANNOT_CREATE;
        LogText(ch, "[...decode...]\r\n");
        return 0;
      }
      LogText(ch, "[...text...]\r\n");
      return 1;
    default:
      return 1;
  }
}

}  // namespace pop3

using namespace pop3;

void DiscardFetch(ChannelContext* ch) {
  if (!ch) return;
  if (ch->attachFd >= 0) CloseFd(ch->attachFd);
  if (ch->mailFd >= 0) CloseFd(ch->mailFd);
  // Nothing of a discarded fetch is written any more.
  ch->mailOut.clear();
  ch->attachOut.clear();
  ch->attachFd = -1;
  ch->mailFd = -1;
  for (std::size_t at = 0; at < ch->createdFiles.size();) {
    std::size_t end = ch->createdFiles.find('\0', at);
    if (end == std::string::npos) end = ch->createdFiles.size();
    RemoveFile(ch->createdFiles.substr(at, end - at).c_str());
    at = end + 1;
  }
  ch->createdFiles.clear();
  ch->nameSuffixes.clear();
  ch->fetchDeadline = 0;
  ch->pendingLine.clear();
  ch->statusPending = false;
}

}  // namespace mvn::smtpengine
