// The pauses the engine's dialogue prescribes, read from the states its
// log shows it entered ("<state:tick>" lines), so that a benchmark shows
// them apart and named instead of guessing the dialogue:
// - the command pause (integer parameter 1, SME_COMMAND_PAUSE_MS when no
//   caller set it) once after the connection is started, once after it is
//   made, after the greeting and after each command; twice after HELO; a
//   DATA entry counts also the pause the last recipient's reply set;
// - the pause after PASS (SME_PASS_PAUSE_MS);
// - the pause after each close (SME_CLOSE_PAUSE_MS), here the close after
//   QUIT's reply, the only one of a dialogue that succeeded.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "smtpengine/smtpengine.h"
#include "smtpengine/states.h"

namespace mvnbench {

struct EnginePauses {
  int commandPauses = 0;  // in units of the command pause
  int passPauses = 0;
  int closes = 0;
  bool read = false;  // the log held states

  double Seconds(int commandPauseMs = mvn::smtpengine::SME_COMMAND_PAUSE_MS) const {
    return (commandPauses * commandPauseMs + passPauses * mvn::smtpengine::SME_PASS_PAUSE_MS +
            closes * mvn::smtpengine::SME_CLOSE_PAUSE_MS) /
           1000.0;
  }
  std::string Describe(int commandPauseMs = mvn::smtpengine::SME_COMMAND_PAUSE_MS) const {
    std::string text = "the command pause (" + std::to_string(commandPauseMs) + " ms) " +
                       std::to_string(commandPauses) + " times";
    if (passPauses)
      text += ", the pause after PASS (" + std::to_string(mvn::smtpengine::SME_PASS_PAUSE_MS) + " ms) " +
              std::to_string(passPauses) + " time(s)";
    text += ", the pause after the close (" + std::to_string(mvn::smtpengine::SME_CLOSE_PAUSE_MS) + " ms) " +
            std::to_string(closes) + " time(s)";
    return text;
  }
};

inline EnginePauses EnginePausesFromLog(const std::string& path) {
  using namespace mvn::smtpengine;
  EnginePauses pauses;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 6 || line[0] != '<' || line[4] != ':') continue;
    pauses.read = true;
    switch (std::atoi(line.c_str() + 1)) {
      case kConnectSocket:    // the connection started
      case kConnectWait:      // the connection made
      case kSessionGreeting:  // the SMTP greeting read
      case kMailFrom:
      case kMailEnd:  // the final "."
      case kVerifyCommand:
      case kQuit:
      case kPop3Greeting:  // the POP3 greeting read
      case kPop3User:
      case kPop3Stat:
      case kPop3Dele:
      case kPop3List:
      case kPop3Retr:
      case kPop3Top:
      case kPop3Uidl:
        pauses.commandPauses += 1;
        break;
      case kSessionHelo:
      case kDataCommand:
        pauses.commandPauses += 2;
        break;
      case kPop3Pass:
        pauses.passPauses += 1;
        break;
      case kQuitReply:
        pauses.closes += 1;
        break;
      default:
        break;
    }
  }
  return pauses;
}

}  // namespace mvnbench
