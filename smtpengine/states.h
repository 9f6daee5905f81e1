// The numbered states of the engine's dialogues, as its log prints them.
// Kept apart from the engine's internals, so that a reader of the log
// (the mail benchmark) names them without the socket layer's headers.
#pragma once

#include <cstdint>

namespace mvn::smtpengine {

// The states of the SMTP dialogue (dialogue.cpp). The numbers are the ones
// the engine's log prints ("<206:...>"), so they never change. State 0
// ends an operation.
enum SmtpState : std::int32_t {
  kStateDone = 0,
  // The connect sequence, shared with POP3: it goes on at returnState.
  kConnectStart = 101,
  kConnectDescription = 102,
  kConnectLocalHost = 103,
  kConnectResolve = 104,
  kConnectSocket = 105,
  kConnectWait = 106,
  // Session: greeting and HELO.
  kSessionStart = 200,
  kSessionGreeting = 201,
  kSessionHelo = 202,
  kSessionHeloReply = 203,
  // Envelope: MAIL FROM, RCPT TO for each recipient, DATA.
  kMailFrom = 204,
  kMailFromReply = 205,
  kRecipientNext = 206,
  kRecipientRcpt = 207,
  kRecipientReply = 208,
  kDataCommand = 209,
  kDataReply = 210,
  // Header lines.
  kHeaderMailer = 220,
  kHeaderDate = 222,
  kHeaderTo = 223,
  kHeaderFrom = 224,
  kHeaderReplyTo = 225,
  kHeaderSubject = 226,
  kHeaderCc = 227,
  kHeaderMimeVersion = 228,
  kHeaderContentType = 229,
  kHeaderEnd = 230,
  // The text part.
  kTextBoundary = 231,
  kTextType = 232,
  kTextEncoding = 233,
  kTextStart = 235,
  kTextFromMemory = 240,
  kTextMemoryLines = 241,
  kTextOpenFile = 244,
  kTextFileLines = 245,
  // The end of the mail: the closing boundary and the ".".
  kMailEnd = 251,
  kMailEndReply = 252,
  // QUIT.
  kQuit = 258,
  kQuitReply = 259,
  // One attachment part each.
  kAttachmentBoundary = 260,
  kAttachmentType = 261,
  kAttachmentEncoding = 262,
  kAttachmentDisposition = 263,
  kAttachmentOpen = 264,
  kAttachmentLines = 265,
  // VRFY for each address.
  kVerifyNext = 270,
  kVerifyCommand = 271,
  kVerifyReply = 272,
};

// The states of the POP3 dialogue (pop3_states.cpp), numbered as the log
// prints them, like the SMTP states above. A refused STAT, DELE or LIST
// ends its operation quietly; the others end the dialogue.
enum Pop3State : std::int32_t {
  // Log-on: the connect sequence, the greeting, USER and PASS.
  kPop3Start = 300,
  kPop3Greeting = 301,
  kPop3User = 302,
  kPop3UserReply = 303,
  kPop3Pass = 304,
  kPop3PassReply = 305,
  // The message count (STAT).
  kPop3Stat = 306,
  kPop3StatReply = 307,
  // A message: RETR into the mail file or TOP into the caller's buffer,
  // its lines, and the end of it.
  kPop3Retr = 310,
  kPop3Top = 311,
  kPop3RetrLines = 312,
  kPop3MessageEnd = 313,
  kPop3TopLines = 314,
  // Deletion (DELE) and a message's size (LIST).
  kPop3Dele = 315,
  kPop3DeleReply = 316,
  kPop3List = 317,
  kPop3ListReply = 318,
  // Unique ids (UIDL) and their lines.
  kPop3Uidl = 320,
  kPop3UidlLines = 321,
  kPop3First = kPop3Start,
  kPop3Last = kPop3UidlLines,
};

}  // namespace mvn::smtpengine
