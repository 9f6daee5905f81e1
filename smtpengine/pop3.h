// Inside the POP3 side of the engine: the pieces its files share. The
// line reader (pop3_lines.cpp) serves the states (pop3_states.cpp) and the
// MIME reader (pop3_mime.cpp), which writes the fetched message and its
// attachments; the decoders are in decoders.cpp and the operations in
// pop3.cpp.
//
// A line longer than the reply buffer arrives in pieces: only the first
// piece of a line is a line start, and only there the terminator, the
// dot-unstuffing, the boundaries and the header rules apply; the other
// pieces follow the decision taken for their line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "smtpengine/engine.h"

namespace mvn::smtpengine::pop3 {

constexpr std::int32_t kLineRoom = kBufferSize - 1;     // a piece of a line
constexpr std::size_t kPathRoom = kSmallBlockSize - 1;  // 127 characters
constexpr int kMaxJoins = 8;
// The room an attachment name needs at least below its folder ("noname_99"
// and such).
constexpr std::size_t kShortestName = 8;
constexpr const char* kEncodedWord = "=?iso-8859-1?";

// Text helpers. Words are compared without regard to case (ASCII).
char Lower(char c);
bool StartsWithNoCase(const std::string& line, const char* word);
std::size_t FindNoCase(const std::string& text, const char* word, std::size_t from = 0);
bool IsBlankLine(const std::string& line);
std::string WithoutLineEnd(const std::string& line);
// Copies a text into a 128-byte field of the channel, cut to fit.
void CopyField(char* field, const char* text);

// Commands and lines (pop3_lines.cpp).
// The wake time after the command pause and the deadline after the reply
// time-out.
void Timers(ChannelContext* ch, std::uint32_t now);
// Queues a command line; the password never reaches the log (logged is
// what the log shows instead).
void SendCommand(ChannelContext* ch, const std::string& text, const char* logged = nullptr);
// The slice a state waits for its socket before it gives the drive loop
// back: the POP3 wait, at most the poll interval.
std::int32_t WaitSlice();
// One piece of a line into the reply buffer, waiting up to firstWait for
// its first byte and 4 x parameter 12 for the rest: 1 read (into *out), 0
// nothing readable, -1 closed, another negative socket result.
std::int32_t ReadRawLine(ChannelContext* ch, std::string* out, std::int32_t firstWait);
// The next piece: a line read ahead first.
std::int32_t GetLine(ChannelContext* ch, std::string* line, bool* atStart);
// Reads the next line ahead (for a header's continuation); NULL when none
// came within the wait.
const std::string* PeekLine(ChannelContext* ch);
// Joins folded continuation lines (a blank or tab first) to a line that
// ends with the given character, within the line buffer's room.
void JoinContinuation(ChannelContext* ch, std::string* line, char last);

// The files of a fetch (pop3_mime.cpp).
// Writes what is waiting for the file; false on a failed write.
bool FlushOut(int fd, std::string* pending);
// A kept line into the mail file (quoted-printable decoded in such a part).
bool WriteMailText(ChannelContext* ch, const std::string& line);
// Decoded part bytes into the attachment file.
bool WriteAttachment(ChannelContext* ch, const std::string& line);
// Closes the attachment being written and notes it; false when its last
// bytes could not be written.
bool FinishAttachment(ChannelContext* ch);
// The MIME reader, at a line start: 1 keep the line in the mail file, 0
// consume it, < 0 the fetch failed.
std::int32_t MimeReader(ChannelContext* ch, std::string* line);

}  // namespace mvn::smtpengine::pop3
