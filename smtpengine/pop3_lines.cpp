// The POP3 side's line reader: commands queued for the socket, lines
// (and pieces of overlong lines) taken from what the channel received, a
// line read ahead for a header's continuation, and the one-line replies.
#include <cstdio>
#include <cstring>
#include <string>

#include "smtpengine/engine.h"
#include "smtpengine/pop3.h"

namespace mvn::smtpengine {
namespace pop3 {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& line, const char* word) {
  std::size_t n = std::strlen(word);
  if (line.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(line[i]) != Lower(word[i])) return false;
  return true;
}

std::size_t FindNoCase(const std::string& text, const char* word, std::size_t from) {
  std::size_t n = std::strlen(word);
  if (n == 0) return from <= text.size() ? from : std::string::npos;
  for (std::size_t i = from; i + n <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < n && Lower(text[i + k]) == Lower(word[k])) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

bool IsBlankLine(const std::string& line) { return line == "\r\n" || line == "\n"; }

std::string WithoutLineEnd(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

void CopyField(char* field, const char* text) { std::snprintf(field, kSmallBlockSize, "%s", text ? text : ""); }

void Timers(ChannelContext* ch, std::uint32_t now) {
  ch->wakeTime = TickAfter(now, g_params.commandPause);
  ch->deadline = TickAfter(now, g_params.replyTimeout);
}

// Queues a command line; the password never reaches the log.
void SendCommand(ChannelContext* ch, const std::string& text, const char* logged) {
  std::snprintf(ch->sendBuffer, kBufferSize, "%s", logged ? logged : text.c_str());
  ch->outgoing += text;
  ch->outgoing += "\r\n";
  if (ch->logFd >= 0) {
    LogText(ch, "S: ");
    LogText(ch, logged ? logged : text.c_str());
    LogText(ch, "\r\n");
  }
}

std::int32_t WaitSlice() {
  return g_params.pop3Wait < g_params.pollInterval ? g_params.pop3Wait : g_params.pollInterval;
}

// One piece of a line into the reply buffer, waiting up to firstWait for
// its first byte and 4 x parameter 12 for the rest: 1 read (into *out), 0
// nothing readable, -1 closed, another negative socket result.
std::int32_t ReadRawLine(ChannelContext* ch, std::string* out, std::int32_t firstWait) {
  if (!ChannelReadable(ch, firstWait)) return 0;
  char* buffer = ch->replyBuffer;
  std::int32_t fill = 0;
  std::uint32_t lineDeadline = 0;
  for (;;) {
    // Only a readable socket is read, so that a read never blocks.
    if (ChannelReadable(ch, 0)) {
      std::int32_t n = ReadPiece(ch, buffer + fill, kBufferSize - fill);
      if (n < 0) return n;
      fill += n;
      if (fill > 0 && (buffer[fill - 1] == '\n' || fill >= kLineRoom)) break;
    }
    std::uint32_t now = Now();
    if (!lineDeadline) lineDeadline = TickAfter(now, 4 * g_params.pop3Wait);
    if (!TickBefore(now, lineDeadline)) {
      if (fill == 0) return 0;
      break;  // what came within the wait
    }
    std::int32_t left = static_cast<std::int32_t>(lineDeadline - now);
    ChannelReadable(ch, left < g_params.pollInterval ? left : g_params.pollInterval);
  }
  buffer[fill] = '\0';
  out->assign(buffer, static_cast<std::size_t>(fill));
  ch->nextAtLineStart = buffer[fill - 1] == '\n';
  return 1;
}

// The next piece: a line read ahead first.
std::int32_t GetLine(ChannelContext* ch, std::string* line, bool* atStart) {
  if (!ch->pendingLine.empty()) {
    line->swap(ch->pendingLine);
    ch->pendingLine.clear();
    *atStart = ch->pendingAtStart;
    std::snprintf(ch->replyBuffer, kBufferSize, "%s", line->c_str());
    return 1;
  }
  if (ch->pendingClosed) return SME_SOCKET_CLOSED;
  *atStart = ch->nextAtLineStart;
  return ReadRawLine(ch, line, WaitSlice());
}

// Reads the next line ahead (for a header's continuation); NULL when none
// came within the wait.
const std::string* PeekLine(ChannelContext* ch) {
  if (ch->pendingLine.empty() && !ch->pendingClosed) {
    bool start = ch->nextAtLineStart;
    std::string saved = ch->replyBuffer;
    std::int32_t r = ReadRawLine(ch, &ch->pendingLine, 4 * g_params.pop3Wait);
    std::snprintf(ch->replyBuffer, kBufferSize, "%s", saved.c_str());
    if (r == SME_SOCKET_CLOSED) ch->pendingClosed = true;
    if (r <= 0) ch->pendingLine.clear();
    ch->pendingAtStart = start;
  }
  return ch->pendingLine.empty() ? nullptr : &ch->pendingLine;
}

// Joins folded continuation lines (a blank or tab first) to a line that
// ends with the given character, within the line buffer's room.
void JoinContinuation(ChannelContext* ch, std::string* line, char last) {
  for (int joins = 0; joins < kMaxJoins; ++joins) {
    if (line->empty() || line->back() != '\n') return;
    std::string bare = WithoutLineEnd(*line);
    if (bare.empty() || bare.back() != last) return;
    const std::string* next = PeekLine(ch);
    if (!next || !ch->pendingAtStart || next->size() < 2 || ((*next)[0] != ' ' && (*next)[0] != '\t')) return;
    std::string joined = bare + next->substr(1);
    ch->pendingLine.clear();
    if (joined.size() > static_cast<std::size_t>(kLineRoom)) {
      // The line keeps what fits, and its line end.
      joined.resize(static_cast<std::size_t>(kLineRoom) - 2);
      joined += "\r\n";
    }
    line->swap(joined);
  }
}

}  // namespace pop3

using namespace pop3;

std::int32_t ReadPop3Reply(ChannelContext* ch) {
  ch->deadline = 0;
  if (!ChannelReadable(ch, g_params.pop3Wait)) return SME_TIMED_OUT;
  std::string line;
  std::int32_t r = ReadRawLine(ch, &line, 0);
  // A closed connection is never a reply, also not at the log-on.
  if (r == SME_SOCKET_CLOSED) return SME_SOCKET_CLOSED;
  if (r < 0) return r;
  if (r == 0) return SME_TIMED_OUT;
  // The rest of an overlong status line is read and dropped.
  for (int pieces = 0; !ch->nextAtLineStart && pieces < 64; ++pieces) {
    std::string rest;
    std::int32_t more = ReadRawLine(ch, &rest, 4 * g_params.pop3Wait);
    if (more == SME_SOCKET_CLOSED) return SME_SOCKET_CLOSED;
    if (more <= 0) break;
  }
  std::snprintf(ch->replyBuffer, kBufferSize, "%s", line.c_str());
  CopyField(ch->lastReplyLine, line.c_str());
  if (line[0] == '+') {
    ch->replyCode = 100;
    return 0;
  }
  ch->replyCode = 500;
  LogFormat(ch, "R: %s\r\n", line.c_str());
  return SME_POP3_ERROR;
}

}  // namespace mvn::smtpengine
