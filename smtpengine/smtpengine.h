// The SMTP engine: numbered channels, each holding one SMTP server session
// with its own socket, buffers, addresses, time-outs and log file. Every
// operation takes the channel first and returns a signed 32-bit result: 0
// or above for success, a negative engine code (text: smeErrorText) or a
// negated Winsock error number for failure. No operation throws.
//
// A protocol operation prepares its channel and then drives the channel's
// state machine step by step until it reaches a final state (integer
// parameter 9 = 1, the default); with parameter 9 = 0 the operation only
// prepares the channel and the caller advances it with smeStep.
//
// The engine is built into dlvsmtp as a static library.
#pragma once

#include <cstdint>

namespace mvn::smtpengine {

using SMERESULT = std::int32_t;

constexpr int SME_MAX_CHANNELS = 128;
constexpr int SME_BLOCKS_PER_CHANNEL = 26;
// smeDebug with a NULL buffer and this size checks the guard bytes of
// memory block (channel * 26 + index) instead.
constexpr std::int32_t SME_GUARD_CHECK_SIZE = -26;

// Keys of smeIntegerParam. The numbers are the engine's interface (a
// module's settings pass them as numbers), so they never change. Times are
// milliseconds; "engine" keys are shared by every channel.
enum SmeIntegerKey : std::int32_t {
  SME_PARAM_COMMAND_PAUSE = 1,     // engine: pause after a command before its reply is looked at
  SME_PARAM_REPLY_TIMEOUT = 2,     // engine: the deadline of a reply
  SME_PARAM_CONNECT_TIMEOUT = 3,   // engine
  SME_PARAM_LINE_PAUSE = 5,        // engine: pause after each mail-text and attachment line
  SME_PARAM_LINE_TIMEOUT = 6,      // engine: deadline after each line from memory or of an attachment
  SME_PARAM_TEXT_MODE = 8,         // channel: the mail text's encoding (value AND 7)
  SME_PARAM_DRIVE_TO_END = 9,      // channel: 1 operations run to their end, 0 they only prepare
  SME_PARAM_NUMBER_ATTACHMENTS = 10,  // channel: saved attachment names get "n-" before them
  SME_PARAM_SMTP_LINE_WAIT = 11,   // engine: the wait for the rest of an SMTP reply line (x 4)
  SME_PARAM_POP3_WAIT = 12,        // engine: the wait for a POP3 reply or line
  SME_PARAM_POLL_INTERVAL = 13,    // engine: the sleep of a busy step
  SME_PARAM_SAVE_ATTACHMENTS = 14,  // channel: unnamed base64 parts are saved too
  SME_PARAM_SMTP_PORT = 15,        // channel
  SME_PARAM_POP3_PORT = 16,        // channel
  SME_PARAM_LONGEST_LINE = 17,     // engine: the longest mail-text line
  SME_PARAM_BLOCKING_CONNECT = 18,  // channel: 1 connect in blocking mode
  SME_PARAM_PASS_BYTES = 19,       // engine: plain mail text passes every byte unchanged
  SME_PARAM_NO_ATTACHMENT_LINES = 21,  // engine: fetched mail files get no line per saved attachment
  SME_PARAM_NO_TO_HEADER = 22,     // engine
  SME_PARAM_LIST_SEPARATOR = 23,   // engine: the character that ends an address of a list
};

// Keys of smeStringParam.
enum SmeStringKey : std::int32_t {
  SME_STRING_LOG_FILE = 20,      // the channel's log file, created or emptied
  SME_STRING_REPLY_TO = 50,      // the channel's Reply-To address
  SME_STRING_EXTRA_HEADER = 51,  // one header line more in every mail (empty: none)
};

// Indices of smeGetCounter.
enum SmeCounter : std::int32_t {
  SME_COUNT_STEPS = 2,
  SME_COUNT_REPLY_CODE = 3,
  SME_COUNT_SOCKET_CODE = 4,
  SME_COUNT_TEXT_READ = 10,  // mail-text bytes read (SMTP), bytes received (POP3)
  SME_COUNT_ATTACHMENT_READ = 11,
  SME_COUNT_READ = 12,  // 10 and 11 together
  SME_COUNT_TEXT_SENT = 13,
  SME_COUNT_ATTACHMENT_SENT = 14,
  SME_COUNT_SENT = 15,  // 13 and 14 together
  SME_COUNT_VERSION = 16,
  SME_COUNT_MESSAGES = 17,
  SME_COUNT_MESSAGE_SIZE = 18,
  SME_COUNT_BUFFER_FILL = 19,
  SME_COUNT_WRITABLE = 20,
  SME_COUNT_ATTACHMENTS_SAVED = 22,
  SME_COUNT_VERIFY_RESULT = 24,
  SME_COUNT_BUILD = 26,
  SME_COUNT_SOCKET = 27,
};

// Indices of smeDebug.
enum SmeDebugIndex : std::int32_t {
  SME_DEBUG_DATE_LINE = -12,
  SME_DEBUG_LAST_REPLY = 23,
  SME_DEBUG_SERVER_ADDRESS = 25,
  SME_DEBUG_LOCAL_ADDRESS = 28,
};

// The engine's version as smeGetCounter gives it (major 1 in the high
// byte) and as the log's version line prints it, and its build number.
constexpr std::int32_t SME_VERSION = 0x0100;
constexpr std::int32_t SME_BUILD = 1;
// The POP3 log-on waits this long (ms) after PASS before it looks at the
// server's answer.
constexpr std::int32_t SME_PASS_PAUSE_MS = 500;
// The default of SME_PARAM_COMMAND_PAUSE (ms): after a command is sent, and
// after the connection is made, its reply is looked at this long later
// (twice this after HELO).
constexpr std::int32_t SME_COMMAND_PAUSE_MS = 20;
// Every close of a channel's socket, the orderly one after QUIT included,
// holds the caller this long (ms) afterwards.
constexpr std::int32_t SME_CLOSE_PAUSE_MS = 500;

// Attaches channels 0 .. count-1 for the process (1 to 128) and starts the
// socket layer. 1; -72 already attached; -73 more than 128; -55 out of
// memory; the negated socket error when the socket layer cannot start.
SMERESULT smeAttach(std::int32_t channels);
// Closes every channel's log and socket, frees the channels and stops the
// socket layer. Always 1.
SMERESULT EngineRelease();

SMERESULT smeSmtpConnect(std::int32_t channel, const char* server, const char* from, const char* replyTo);
SMERESULT smeSendEmail(std::int32_t channel, const char* to, const char* cc, const char* bcc, const char* subject,
                       const char* message, const char* attachments);
SMERESULT smeClose(std::int32_t channel);
SMERESULT smeVerifyUser(std::int32_t channel, const char* addresses);
// One step of the channel's state machine, for callers that set parameter
// 9 to 0: above 0 while the operation goes on (call again), 0 when it is
// done, negative when it failed.
SMERESULT smeStep(std::int32_t channel);

SMERESULT smeIntegerParam(std::int32_t channel, std::int32_t key, std::int32_t value);
SMERESULT smeStringParam(std::int32_t channel, std::int32_t key, const char* text);
SMERESULT smeVerifyFormat(const char* address);
SMERESULT smeErrorText(std::int32_t channel, std::int32_t code, char* buffer, std::int32_t size);
SMERESULT smeDebug(std::int32_t channel, std::int32_t index, char* buffer, std::int32_t size);
SMERESULT smeGetCounter(std::int32_t channel, std::int32_t index);

// POP3 side. smePop3Connect logs on (mode 'P'); the others need that mode
// (-59). Message numbers start at 1 (-64 otherwise).
SMERESULT smePop3Connect(std::int32_t channel, const char* server, const char* user, const char* password);
SMERESULT smeGetEmailCount(std::int32_t channel);
SMERESULT smeGetEmailSize(std::int32_t channel, std::int32_t message);
SMERESULT smeDelete(std::int32_t channel, std::int32_t message);
// The status line and the first lines of a message ("TOP") into the
// buffer (not terminated); the bytes stored.
SMERESULT smeGetEmailLines(std::int32_t channel, std::int32_t message, std::int32_t lines, char* buffer,
                           std::int32_t size);
// Fetches a message into mailDir/fileName while the MIME reader writes its
// attachments into attachDir; 0 when the whole message was saved.
SMERESULT smeGetEmailFile(std::int32_t channel, std::int32_t message, const char* fileName, const char* mailDir,
                          const char* attachDir);
// The unique-id lines (message below 1: all of them), terminated.
SMERESULT smeGetEmailUID(std::int32_t channel, std::int32_t message, char* buffer, std::int32_t size);

// Buffer helpers. Outputs of smeLineWith and smeLineAt hold at most
// size - 1 bytes and are terminated.
SMERESULT smeLineWith(const char* buffer, const char* text, char* output, std::int32_t size);
SMERESULT smeLineAt(const char* buffer, std::int32_t line, char* output, std::int32_t size);
// Base64 in lines of 57 input bytes (76 characters and CR LF); the output
// needs room for (length + 56) / 57 * 78 bytes and is not terminated.
SMERESULT smeEncodeLines(const char* data, char* output, std::int32_t length);
// Decodes base64 lines (CR and LF between them skipped); the output needs
// room for length * 3 / 4 bytes. The bytes decoded.
SMERESULT smeDecodeLines(const char* encoded, char* output, std::int32_t length);

// Readiness of a socket of the engine, tested without waiting: flag 1
// readable, 2 writable, 3 error condition; 1 or 0; -5 for another flag.
SMERESULT smeStatus(std::uintptr_t socket, std::int32_t flag);

// The engine's state-machine step itself (smeStep is the same call).
SMERESULT EngineStateMachine(std::int32_t channel);

}  // namespace mvn::smtpengine
