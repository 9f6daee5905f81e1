// The POP3 operations of the engine: log-on, message count, size,
// deletion, the first lines of a message, unique ids and whole messages
// fetched into a file while the MIME reader writes their attachments into
// files of their own; and the buffer helpers for what they return. Each
// operation checks its arguments, prepares its channel and drives it
// through the states of pop3_states.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/utf.h"
#include "smtpengine/engine.h"
#include "smtpengine/pop3.h"

namespace mvn::smtpengine {

using namespace pop3;

namespace {

// Checks of every POP3 operation but the log-on; the channel or NULL with
// the code.
ChannelContext* PopChannel(std::int32_t channel, const char* logLine, std::int32_t* code) {
  *code = CheckChannel(channel);
  if (*code) return nullptr;
  ChannelContext* ch = Channel(channel);
  LogText(ch, logLine);
  if (ch->mode != 'P')
    *code = SME_POP3_ONLY;
  else if (ch->socket == 0)
    *code = SME_NOT_CONNECTED;
  if (*code) {
    LogFlush(ch);
    return nullptr;
  }
  return ch;
}

void Prepare(ChannelContext* ch, std::int32_t state) {
  ch->waitWritable = true;
  ch->nextState = state;
  ch->returnState = 0;
  ch->lastSocketCode = 0;
  ch->wakeTime = 0;
  ch->deadline = 0;
  ch->statusPending = false;
  ch->pendingLine.clear();
  ch->pendingClosed = false;
  ch->nextAtLineStart = true;
  ch->lineKept = false;
}

std::int32_t Fail(ChannelContext* ch, std::int32_t code) {
  LogFlush(ch);
  return code;
}

}  // namespace

SMERESULT smePop3Connect(std::int32_t channel, const char* server, const char* user, const char* password) {
  // A line break in the user or the password would end its command early
  // and start another.
  std::int32_t result = 0;
  ChannelContext* ch = StartConnect(channel, 'P', "*** smePop3Connect\r\n", server,
                                    {{user, SME_NO_USER}, {password, SME_NO_PASSWORD}}, {user, password}, &result);
  if (!ch) return result;
  CopyField(ch->server, server);
  CopyField(ch->pop3User, user);
  CopyField(ch->pop3Password, password);
  CloseChannelSocket(ch, false);
  FileClose(&ch->file);
  DiscardFetch(ch);
  ch->currentPort = ch->pop3Port;
  ch->messageCount = 0;
  ch->attachmentsSaved = 0;
  ch->attachmentSequence = 0;
  Prepare(ch, kPop3Start);
  ch->waitWritable = false;
  return RunChannel(ch);
}

SMERESULT smeGetEmailCount(std::int32_t channel) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeGetEmailCount\r\n", &code);
  if (!ch) return code;
  Prepare(ch, kPop3Stat);
  std::int32_t result = RunChannel(ch);
  return result < 0 || !ch->driveToEnd ? result : ch->messageCount;
}

SMERESULT smeGetEmailSize(std::int32_t channel, std::int32_t message) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeGetEmailSize\r\n", &code);
  if (!ch) return code;
  if (message < 1) return Fail(ch, SME_NO_MESSAGE);
  ch->messageNumber = message;
  ch->messageSize = 0;
  Prepare(ch, kPop3List);
  std::int32_t result = RunChannel(ch);
  return result < 0 || !ch->driveToEnd ? result : ch->messageSize;
}

SMERESULT smeDelete(std::int32_t channel, std::int32_t message) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeDelete\r\n", &code);
  if (!ch) return code;
  if (message < 1) return Fail(ch, SME_NO_MESSAGE);
  ch->messageNumber = message;
  Prepare(ch, kPop3Dele);
  return RunChannel(ch);
}

SMERESULT smeGetEmailLines(std::int32_t channel, std::int32_t message, std::int32_t lines, char* buffer,
                           std::int32_t size) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeGetEmailLines\r\n", &code);
  if (!ch) return code;
  if (message < 1) return Fail(ch, SME_NO_MESSAGE);
  if (!buffer) return Fail(ch, SME_BUFFER_NULL);
  if (size < 128) return Fail(ch, SME_BUFFER_SMALL);
  ch->messageNumber = message;
  ch->lineCount = lines < 0 ? 0 : lines;
  ch->callerBuffer = buffer;
  ch->callerSize = size;
  ch->callerFill = 0;
  ch->mailDir[0] = '\0';
  ch->attachDir[0] = '\0';
  ch->bytesRead = ch->attachmentBytesRead = 0;
  ch->mimeState = kMimeOff;
  Prepare(ch, kPop3Top);
  std::int32_t result = RunChannel(ch);
  ch->callerBuffer = nullptr;
  return result < 0 || !ch->driveToEnd ? result : ch->callerFill;
}

SMERESULT smeGetEmailFile(std::int32_t channel, std::int32_t message, const char* fileName, const char* mailDir,
                          const char* attachDir) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeGetEmailFile\r\n", &code);
  if (!ch) return code;
  if (message < 1) return Fail(ch, SME_NO_MESSAGE);
  if (!fileName) return Fail(ch, SME_NO_FILENAME);
  if (!mailDir) return Fail(ch, SME_NO_MAIL_PATH);
  if (!attachDir) return Fail(ch, SME_NO_ATTACH_PATH);
  // Names that do not fit their fields are refused rather than cut into
  // other names.
  if (std::strlen(fileName) > kPathRoom || std::strlen(mailDir) > kPathRoom || std::strlen(attachDir) > kPathRoom)
    return Fail(ch, SME_CANNOT_CREATE);
  // An attachment folder must leave room for a name of its files.
  if (std::strlen(attachDir) + 1 + kShortestName > kPathRoom) return Fail(ch, SME_CANNOT_CREATE);
  DiscardFetch(ch);
  ch->messageNumber = message;
  CopyField(ch->mailFile, fileName);
  CopyField(ch->mailDir, mailDir);
  CopyField(ch->attachDir, attachDir);
  ch->callerBuffer = nullptr;
  ch->callerSize = ch->callerFill = 0;
  ch->bytesRead = ch->attachmentBytesRead = 0;
  ch->boundaryLength = ch->altBoundaryLength = 0;
  ch->boundariesSeen = 0;
  ch->attachmentsSaved = 0;
  ch->partEncoding = kEncodingNone;
  ch->mimeState = kMimeMainHeaders;
  ch->inlinePart = false;
  ch->partNamed = false;
  ch->partIsMessage = false;
  ch->attachName[0] = '\0';
  ch->attachCarry = DecoderCarry{};
  ch->textCarry = DecoderCarry{};
  Prepare(ch, kPop3Retr);
  return RunChannel(ch);
}

SMERESULT smeGetEmailUID(std::int32_t channel, std::int32_t message, char* buffer, std::int32_t size) {
  std::int32_t code;
  ChannelContext* ch = PopChannel(channel, "*** smeGetEmailUID\r\n", &code);
  if (!ch) return code;
  if (!buffer) return Fail(ch, SME_BUFFER_NULL);
  if (size < 128) return Fail(ch, SME_BUFFER_SMALL);
  ch->messageNumber = message;
  ch->callerBuffer = buffer;
  ch->callerSize = size - 1;
  ch->callerFill = 0;
  buffer[0] = '\0';
  Prepare(ch, kPop3Uidl);
  std::int32_t result = RunChannel(ch);
  ch->callerBuffer = nullptr;
  return result < 0 || !ch->driveToEnd ? result : ch->callerFill;
}

// ---------------------------------------------------------------------------
// Buffer helpers.

namespace {
std::int32_t PutOut(const char* text, std::size_t length, char* output, std::int32_t size) {
  if (!output || size <= 0) return 0;
  std::size_t room = static_cast<std::size_t>(size - 1);
  if (length > room) length = mvn::kernel::Utf8CutPoint(std::string_view(text, length), room);
  std::memcpy(output, text, length);
  output[length] = '\0';
  return static_cast<std::int32_t>(length);
}
}  // namespace

SMERESULT smeLineWith(const char* buffer, const char* text, char* output, std::int32_t size) {
  if (!buffer || !text || !*text) return PutOut("", 0, output, size);
  std::string all = buffer;
  std::size_t at = FindNoCase(all, text);
  if (at == std::string::npos) return PutOut("", 0, output, size);
  std::size_t end = all.find('\n', at);
  end = end == std::string::npos ? all.size() : end + 1;
  return PutOut(all.data() + at, end - at, output, size);
}

SMERESULT smeLineAt(const char* buffer, std::int32_t line, char* output, std::int32_t size) {
  if (!buffer) return PutOut("", 0, output, size);
  const char* p = buffer;
  for (std::int32_t n = 1; n < line; ++n) {
    const char* lf = std::strchr(p, '\n');
    if (!lf || !lf[1]) return PutOut("", 0, output, size);
    p = lf + 1;
  }
  if (!*p) return PutOut("", 0, output, size);
  const char* lf = std::strchr(p, '\n');
  std::size_t length = lf ? static_cast<std::size_t>(lf - p) + 1 : std::strlen(p);
  return PutOut(p, length, output, size);
}

SMERESULT smeEncodeLines(const char* data, char* output, std::int32_t length) {
  if (!data || !output || length <= 0) return 0;
  std::int32_t o = 0;
  char line[96];
  for (std::int32_t i = 0; i < length; i += kAttachmentPiece) {
    std::int32_t piece = length - i < kAttachmentPiece ? length - i : kAttachmentPiece;
    std::size_t n = Base64Line(reinterpret_cast<const unsigned char*>(data + i), static_cast<std::size_t>(piece), line);
    std::memcpy(output + o, line, n);
    o += static_cast<std::int32_t>(n);
  }
  return o;
}

SMERESULT smeDecodeLines(const char* encoded, char* output, std::int32_t length) {
  if (!encoded || !output || length <= 0) return 0;
  std::size_t o = 0;
  std::size_t n = static_cast<std::size_t>(length);
  for (std::size_t i = 0; i < n;) {
    // Each line up to its CR (or LF) on its own, so that every line's
    // padding counts.
    std::size_t end = i;
    while (end < n && encoded[end] != '\r' && encoded[end] != '\n') ++end;
    DecoderCarry carry;
    o += DecodeBase64(&carry, encoded + i, end - i, reinterpret_cast<unsigned char*>(output) + o, true);
    i = end;
    while (i < n && (encoded[i] == '\r' || encoded[i] == '\n')) ++i;
  }
  return static_cast<std::int32_t>(o);
}

}  // namespace mvn::smtpengine
