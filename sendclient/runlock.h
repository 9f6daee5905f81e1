// The mark a run of the send client keeps on its job folder: a lock file
// holding the run's process id, locked (flock) for as long as the run
// lives. The system ends the lock with the process however it ends, so a
// folder whose lock is free was left by a run that is gone, whatever its
// age; one whose lock is held belongs to a live run and is never touched.
#pragma once

#include <string>

#include "platform/kernel/win32.h"

namespace mvn::sendclient {

// The lock file's name in a job folder.
inline constexpr const char kRunLockName[] = "run.lock";

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { Release(false); }

  // Makes the lock file in the new job folder, locks it and writes this
  // process's id into it. False with the last error set when that fails.
  bool Claim(const char* folder);

  enum class State {
    NotARun,  // not a job folder of this user's runs (or not yet marked)
    Alive,    // its run is still running
    Left,     // its run is gone; the lock is now this object's
  };
  // Looks at a folder: only a folder of this user that nobody else may
  // write, whose lock file is this user's, can be taken. With Left the
  // lock is held by this object and *pid is the run that left it.
  State Inspect(const char* folder, DWORD* pid);

  // Lets the lock go; with remove the lock file is deleted first, while it
  // is still held, so nobody takes a folder that is about to go.
  void Release(bool remove);

 private:
  int m_fd = -1;
  std::string m_path;
};

// The one settings window of a working folder. The run that shows the
// module's settings holds a lock file there ("setup.lock", its process id
// inside) while the window is open; a second run for the same folder finds
// it held, asks that run to bring its window to the front and shows none
// of its own, so no older window is left open whose OK would write back
// the values it read when it opened.
inline constexpr const char kSetupLockName[] = "setup.lock";

class SetupLock {
 public:
  SetupLock() = default;
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;
  ~SetupLock();

  enum class State {
    Unguarded,  // the folder is not this user's alone: no lock is taken
    Taken,      // this run holds it; call Announce once it can be asked
    HeldBy,     // another run holds it (*pid, 0 while it starts)
  };
  State Take(const char* folder, DWORD* pid);
  // Writes this process's id into the lock it holds, so a later run can
  // ask it to show its window.
  void Announce();
  // Asks the run holding the lock to show its window (signal signo).
  static bool AskToShow(DWORD pid, int signo);

 private:
  int m_fd = -1;
  std::string m_path;
};

}  // namespace mvn::sendclient
