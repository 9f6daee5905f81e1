// The states of the POP3 dialogue: the log-on, the single-line commands
// (STAT, DELE, LIST), a message fetched by RETR into the mail file or by
// TOP into the caller's buffer, and the unique ids (UIDL). Each step does
// one thing and sets the next state; a step that waits for the server
// returns with its own state as the next one.
#include <cstdio>
#include <cstring>
#include <string>

#include "smtpengine/engine.h"
#include "smtpengine/pop3.h"

namespace mvn::smtpengine {

using namespace pop3;

namespace {

// 1 a positive reply was read, 0 nothing readable yet, < 0 the dialogue
// ended.
std::int32_t Reply(ChannelContext* ch) {
  if (!ChannelReadable(ch, WaitSlice())) return 0;
  std::int32_t r = ReadPop3Reply(ch);
  if (r < 0) return ReportError(ch, 0, r);
  return 1;
}

// The next piece of a multi-line reply, without the stuffed "." of a line
// start. kReplyLine with *line, kReplyEnd at the terminator, 0 while
// nothing is readable yet, < 0 the dialogue ended (a connection that ends
// before the terminator leaves the reply cut short: a failure).
constexpr std::int32_t kReplyLine = 1, kReplyEnd = 2;
std::int32_t NextReplyLine(ChannelContext* ch, std::string* line, bool* atStart) {
  if (ch->pendingLine.empty() && !ch->pendingClosed && !ChannelReadable(ch, WaitSlice())) return 0;
  std::int32_t r = GetLine(ch, line, atStart);
  if (r == 0) return 0;
  if (r == SME_SOCKET_CLOSED) return ReportError(ch, 0, SME_SOCKET_CLOSED);
  if (r < 0) return ReportError(ch, r, SME_READ_ERROR);
  if (*atStart) {
    if (*line == ".\r\n") return kReplyEnd;
    if ((*line)[0] == '.') line->erase(0, 1);
  }
  return kReplyLine;
}

void CopyToCaller(ChannelContext* ch, const std::string& line) {
  std::int32_t room = ch->callerSize - ch->callerFill;
  std::int32_t take = static_cast<std::int32_t>(line.size()) < room ? static_cast<std::int32_t>(line.size()) : room;
  if (take > 0) std::memcpy(ch->callerBuffer + ch->callerFill, line.data(), static_cast<std::size_t>(take));
  ch->callerFill += take > 0 ? take : 0;
}

// The whole fetch has a time bound besides each line's: a server that
// sends a line now and then can hold it no longer than this.
std::int32_t FetchTime(std::int64_t announced) {
  std::int64_t ms = 10 * static_cast<std::int64_t>(g_params.replyTimeout) + announced / 100;  // 100 kB/s at least
  return ms > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<std::int32_t>(ms);
}

// A message may come in a little larger than announced (dot-stuffing, line
// ends); beyond this it is not the message the server announced.
std::int64_t FetchLimit(std::int64_t announced) { return announced + announced / 4 + 65536; }

// The size in a status line "+OK <size> ..." (0 when it holds none).
std::int64_t AnnouncedSize(const char* status) {
  const char* p = status + (std::strncmp(status, "+OK ", 4) == 0 ? 4 : std::strlen(status));
  std::int64_t size = 0;
  for (; *p >= '0' && *p <= '9' && size < (std::int64_t{1} << 50); ++p) size = size * 10 + (*p - '0');
  return *p == ' ' || *p == '\r' || *p == '\n' || *p == '\0' ? size : 0;
}

std::int32_t MessageLine(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  if (state == kPop3RetrLines && ch->fetchDeadline && !TickBefore(now, ch->fetchDeadline)) {
    LogText(ch, "[Fetch took too long]\r\n");
    return ReportError(ch, 0, SME_TIMED_OUT);
  }
  if (ch->statusPending) {
    std::int32_t r = Reply(ch);
    if (r <= 0) return r;
    ch->statusPending = false;
    if (state == kPop3RetrLines) {
      // The size the server gives for the message: in its status line, or
      // from an earlier LIST of the same message.
      ch->fetchAnnounced = AnnouncedSize(ch->replyBuffer);
      if (ch->fetchAnnounced == 0 && ch->sizeOfMessage == ch->messageNumber && ch->messageSize > 0)
        ch->fetchAnnounced = ch->messageSize;
      if (ch->fetchAnnounced > 0) ch->fetchDeadline = TickAfter(now, FetchTime(ch->fetchAnnounced));
    }
    if (state == kPop3TopLines) {
      // The buffer starts with the server's status line.
      std::string status = ch->replyBuffer;
      ch->bytesRead += static_cast<std::int64_t>(status.size());
      CopyToCaller(ch, status);
    }
    ch->deadline = TickAfter(now, g_params.replyTimeout);
    return 0;
  }
  std::string line;
  bool atStart = true;
  std::int32_t r = NextReplyLine(ch, &line, &atStart);
  if (r <= 0) return r;
  if (r == kReplyEnd) {
    ch->nextState = kPop3MessageEnd;
    return 0;
  }
  ch->deadline = TickAfter(now, g_params.replyTimeout);
  if (state == kPop3RetrLines) {
    ch->fetchBytes += static_cast<std::int64_t>(line.size());
    if (ch->fetchAnnounced > 0 && ch->fetchBytes > FetchLimit(ch->fetchAnnounced)) {
      LogText(ch, "[Message larger than announced]\r\n");
      return ReportError(ch, 0, SME_REPLY_OVERFLOW);
    }
  }
  if (state == kPop3TopLines) {
    ch->bytesRead += static_cast<std::int64_t>(line.size());
    CopyToCaller(ch, line);
    return 0;
  }
  std::int32_t keep;
  if (!atStart) {
    // The rest of a long line follows its start.
    if (ch->mimeState == kMimePartBody && ch->attachFd >= 0) {
      if (!WriteAttachment(ch, line)) return ReportError(ch, 0, SME_CANNOT_CREATE);
      return 0;
    }
    keep = ch->lineKept ? 1 : 0;
  } else if (ch->mimeState >= kMimeMainHeaders && ch->mimeState <= kMimePartBody) {
    keep = MimeReader(ch, &line);
    if (keep < 0) return ReportError(ch, 0, keep);
  } else {
    keep = 1;
  }
  ch->lineKept = keep == 1;
  if (keep == 1) {
    ch->bytesRead += static_cast<std::int64_t>(line.size());
    if (!WriteMailText(ch, line)) return ReportError(ch, 0, SME_CANNOT_CREATE);
  }
  return 0;
}

std::int32_t IdLine(ChannelContext* ch, std::uint32_t now) {
  auto terminate = [ch] { ch->callerBuffer[ch->callerFill] = '\0'; };
  if (ch->statusPending) {
    std::int32_t r = Reply(ch);
    if (r <= 0) return r;
    ch->statusPending = false;
    CopyToCaller(ch, ch->replyBuffer);
    terminate();
    ch->deadline = TickAfter(now, g_params.replyTimeout);
    if (ch->messageNumber >= 1) ch->nextState = 0;
    return 0;
  }
  std::string line;
  bool atStart = true;
  std::int32_t r = NextReplyLine(ch, &line, &atStart);
  if (r <= 0) return r;
  if (r == kReplyEnd) {
    terminate();
    ch->nextState = 0;
    return 0;
  }
  CopyToCaller(ch, line);
  terminate();
  ch->deadline = TickAfter(now, g_params.replyTimeout);
  return 0;
}

// The first decimal number at the position, or 0.
std::int32_t NumberAt(const char* text, std::size_t at) {
  if (std::strlen(text) < at) return 0;
  long long value = 0;
  for (const char* p = text + at; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<std::int32_t>(value);
}

// Log-on: the version line, the connect sequence, the greeting, USER and
// PASS. The server's answer to PASS is looked at no sooner than 500 ms
// after it was sent.
std::int32_t LogOnStep(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  std::int32_t r;
  switch (state) {
    case kPop3Start:
      LogFormat(ch, "SMTP Engine Version %d.%d.%d Build %d\r\n", SME_VERSION >> 8, (SME_VERSION >> 4) & 15,
                SME_VERSION & 15, SME_BUILD);
      ch->returnState = kPop3Greeting;
      ch->nextState = kConnectStart;
      return 0;
    case kPop3Greeting:
      if ((r = Reply(ch)) <= 0) return r;
      Timers(ch, now);
      ch->nextState = kPop3User;
      return 0;
    case kPop3User:
      SendCommand(ch, std::string("USER ") + ch->pop3User);
      Timers(ch, now);
      ch->nextState = kPop3UserReply;
      return 0;
    case kPop3UserReply:
      if ((r = Reply(ch)) <= 0) return r;
      ch->waitWritable = true;
      ch->nextState = kPop3Pass;
      return 0;
    case kPop3Pass:
      SendCommand(ch, std::string("PASS ") + ch->pop3Password, "PASS ********");
      ch->wakeTime = TickAfter(now, kPassPause);
      ch->deadline = TickAfter(now, g_params.replyTimeout);
      ch->nextState = kPop3PassReply;
      return 0;
    default:  // kPop3PassReply
      if ((r = Reply(ch)) <= 0) return r;
      ch->nextState = kStateDone;
      return 0;
  }
}

// The single-line commands: STAT, DELE and LIST. A refusal ends only the
// operation (the count or size stays 0).
std::int32_t CommandStep(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  std::int32_t r;
  switch (state) {
    case kPop3Stat:
      SendCommand(ch, "STAT");
      Timers(ch, now);
      ch->messageCount = 0;
      ch->nextState = kPop3StatReply;
      return 0;
    case kPop3StatReply:
      if ((r = Reply(ch)) <= 0) return r;
      ch->messageCount = NumberAt(ch->lastReplyLine, 4);
      ch->nextState = kStateDone;
      return 0;
    case kPop3Dele:
      SendCommand(ch, "DELE " + std::to_string(ch->messageNumber));
      Timers(ch, now);
      ch->nextState = kPop3DeleReply;
      return 0;
    case kPop3DeleReply:
      if ((r = Reply(ch)) <= 0) return r;
      ch->nextState = kStateDone;
      return 0;
    case kPop3List:
      SendCommand(ch, "LIST " + std::to_string(ch->messageNumber));
      Timers(ch, now);
      ch->nextState = kPop3ListReply;
      return 0;
    default: {  // kPop3ListReply
      if ((r = Reply(ch)) <= 0) return r;
      const char* first = std::strchr(ch->lastReplyLine, ' ');
      const char* second = first ? std::strchr(first + 1, ' ') : nullptr;
      ch->messageSize = second ? NumberAt(second + 1, 0) : 0;
      ch->sizeOfMessage = ch->messageNumber;
      ch->nextState = kStateDone;
      return 0;
    }
  }
}

// RETR: the mail file created, then the command.
std::int32_t StartRetr(ChannelContext* ch, std::uint32_t now) {
  std::string path = ch->mailDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += ch->mailFile;
  LogFormat(ch, "Saving email to '%s'\r\n", path.c_str());
  // A path that does not fit is refused, never cut into another name.
  if (path.size() > kPathRoom) return ReportError(ch, 0, SME_CANNOT_CREATE);
  CopyField(ch->pathBuffer, path.c_str());
  ch->mailFd = CreateMail(ch->pathBuffer);
  if (ch->mailFd < 0) return ReportError(ch, 0, SME_CANNOT_CREATE);
  ch->createdFiles.assign(path);
  ch->createdFiles += '\0';
  SendCommand(ch, "RETR " + std::to_string(ch->messageNumber));
  Timers(ch, now);
  ch->fetchBytes = 0;
  ch->fetchAnnounced = 0;
  ch->fetchDeadline = TickAfter(now, FetchTime(0));
  ch->statusPending = true;
  ch->nextState = kPop3RetrLines;
  return 0;
}

// The end of a message: the last attachment and the mail file closed,
// their last bytes written.
std::int32_t EndMessage(ChannelContext* ch) {
  LogText(ch, "[CLOSE]\r\n");
  if (!FinishAttachment(ch)) return ReportError(ch, 0, SME_CANNOT_CREATE);
  if (ch->mailFd >= 0) {
    unsigned char rest[8];
    std::size_t n =
        ch->partEncoding == kEncodingQuoted ? DecodeQuotedPrintable(&ch->textCarry, "", 0, rest, true) : 0;
    ch->mailOut.append(reinterpret_cast<const char*>(rest), n);
    bool ok = FlushOut(ch->mailFd, &ch->mailOut);
    CloseFd(ch->mailFd);
    ch->mailFd = -1;
    if (!ok) return ReportError(ch, 0, SME_CANNOT_CREATE);
  }
  // The message is complete: its files stay.
  ch->createdFiles.clear();
  ch->fetchDeadline = 0;
  ch->nextState = kStateDone;
  return 0;
}

// A message: RETR into the mail file or TOP into the caller's buffer.
std::int32_t MessageStep(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  switch (state) {
    case kPop3Retr:
      return StartRetr(ch, now);
    case kPop3Top:
      LogText(ch, "[Saving to buffer]\r\n");
      SendCommand(ch, "TOP " + std::to_string(ch->messageNumber) + " " + std::to_string(ch->lineCount));
      Timers(ch, now);
      ch->statusPending = true;
      ch->nextState = kPop3TopLines;
      return 0;
    case kPop3MessageEnd:
      return EndMessage(ch);
    default:  // kPop3RetrLines, kPop3TopLines
      return MessageLine(ch, state, now);
  }
}

// UIDL: the command, then its lines.
std::int32_t IdStep(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  if (state == kPop3UidlLines) return IdLine(ch, now);
  SendCommand(ch, ch->messageNumber < 1 ? std::string("UIDL") : "UIDL " + std::to_string(ch->messageNumber));
  Timers(ch, now);
  ch->statusPending = true;
  ch->nextState = kPop3UidlLines;
  return 0;
}

std::int32_t Handle(ChannelContext* ch, std::int32_t state, std::uint32_t now) {
  switch (state) {
    case kPop3Start:
    case kPop3Greeting:
    case kPop3User:
    case kPop3UserReply:
    case kPop3Pass:
    case kPop3PassReply:
      return LogOnStep(ch, state, now);
    case kPop3Stat:
    case kPop3StatReply:
    case kPop3Dele:
    case kPop3DeleReply:
    case kPop3List:
    case kPop3ListReply:
      return CommandStep(ch, state, now);
    case kPop3Retr:
    case kPop3Top:
    case kPop3RetrLines:
    case kPop3MessageEnd:
    case kPop3TopLines:
      return MessageStep(ch, state, now);
    case kPop3Uidl:
    case kPop3UidlLines:
      return IdStep(ch, state, now);
    default:
      LogFormat(ch, "ERROR! Unknown state %d\r\n", state);
      ch->nextState = kStateDone;
      return 0;
  }
}


}  // namespace

std::int32_t RunPop3State(ChannelContext* ch, std::int32_t state, std::uint32_t now, bool* handled) {
  *handled = true;
  return Handle(ch, state, now);
}

}  // namespace mvn::smtpengine
