// Whether a path is root's alone: the one check a root process makes before
// it runs, loads, reads settings from or writes into anything of a machine
// root, so that no other local user can steer what root does there.
//
// The rule, for every folder from "/" down to the path, walked by
// descriptors (openat with O_NOFOLLOW | O_DIRECTORY from the folder before,
// so no link and no rename on the way is followed or raced):
//   - the folder belongs to root or to the checking process's own user;
//   - nobody else may write it: no group and no other write bit. A folder
//     above the checked path may be sticky instead when root owns it (/tmp,
//     /var/tmp): there another user can neither rename nor remove an entry
//     of root's, so the next folder down, itself checked, stays root's. The
//     checked folder itself and everything below it take no write bit for
//     group or others at all, sticky or not.
// A file (RootsFile) is in addition a regular file of root's (or of the
// process's user) that nobody else may write.
//
// A process that is not root has no rights beyond its user's: the checks
// pass at once for it.
#pragma once

#include <sys/types.h>

#include <string>

namespace mvn::kernel {

// Opens folder (a full path) by walking it from "/" as above and returns its
// descriptor (O_RDONLY | O_DIRECTORY | O_CLOEXEC; the caller closes it), so
// the caller can go on working relative to what was checked. -1 when a
// folder on the way is refused or cannot be opened; *why (when given) then
// names the folder and its owner: "the folder /srv/x belongs to uid 60001,
// not to root", "the folder /srv/x may be written by its group or others
// (mode 0775)", "/srv/x/y is a symbolic link, not a folder", "the folder
// /srv/x cannot be opened: <reason>". Checked also as a non-root process.
int OpenRootsFolder(const std::string& folder, std::string* why);

// Whether path (a full path) is a regular file of root's alone in folders of
// root's alone: the check for programs and libraries root starts or loads.
// *why as above, or "/srv/x/f belongs to uid 60001, not to root", "/srv/x/f
// may be written by its group or others (mode 0666)", "/srv/x/f is not a
// regular file". Passes at once when the process is not root.
[[nodiscard]] bool RootsFile(const std::string& path, std::string* why);

// Whether the machine root (MvnRootDirectory) and the folders root keeps
// below it (registry, windows, windows/system, spool) are root's alone; the
// folders below that do not exist yet pass (root makes them itself). A root
// MVN_ROOT names that does not exist yet passes when its nearest existing
// folder is root's alone; root's default /var/lib/mvn must exist. Passes
// at once when the process is not root. *why as for OpenRootsFolder.
[[nodiscard]] bool MachineRootIsRootsAlone(std::string* why);

// The check every root program makes first: when the machine root is not
// root's alone it writes "<program>: the machine root <root> is refused: <why>"
// on standard error and returns false; the program then ends without
// starting, loading or copying anything.
bool RequireMachineRootOfRoots();

// Whether path (a full path) is a file the calling user may take settings
// or code from: a regular file of root's or of the caller's that nobody else
// may write, in folders of root's or the caller's that nobody else may write
// (a sticky folder of root's above them, like /tmp, excepted), walked as
// above. Unlike RootsFile it applies to every user: an INI file or module
// another user owns, or one in a folder another user can write, is refused.
// *why as for RootsFile.
bool CallersFile(const std::string& path, std::string* why);

// The entry of one user in a shared folder (<root>/temp, <root>/locks,
// <root>/registry/users): the folder `name` in the folder open as `shared`
// (its path sharedPath, for messages), which must be a folder that belongs
// to uid (group gid) with exactly mode. It is made when missing. Anything
// else under that name (a folder of another owner or one others may write,
// a file, a link, a FIFO) is never followed, written through or trusted:
// root moves it aside to ".<name>.aside" in the same folder, removing (by
// descriptors, following no link) what was moved aside under that name
// before, so the leftovers stay one per name, and makes the folder anew.
// Only root may make an entry for another uid or move another owner's
// entry; a process of the entry's own user makes it when missing and
// otherwise gets -1 with *why naming the entry and its owner ("the folder
// <path> belongs to uid 60001, not to uid 60002", "<path> is not a
// folder"). Returns the entry's descriptor (O_RDONLY | O_DIRECTORY |
// O_CLOEXEC; the caller closes it) or -1 with *why.
int OpenUsersEntry(int shared, const std::string& sharedPath, const std::string& name, uid_t uid, gid_t gid,
                   mode_t mode, std::string* why);

// Makes, as root, the shared folders below the machine root that users'
// programs make their own entries in: temp/, locks/ and registry/users/,
// each root's with mode 01777 (sticky: a user can make names there but can
// neither rename nor remove another's). Anything else under those names is
// moved aside as OpenUsersEntry does. prnsetup calls it at install and the
// spooler service at start. False with *why when it is not root or a
// folder cannot be made.
bool MakeSharedFolders(std::string* why);

// Makes, as root, the entries of the user uid called name in the shared
// folders: temp/<name> and registry/users/<name>, the user's (group gid),
// 0700, by OpenUsersEntry (another owner's entry under the name is moved
// aside). What the spooler service does on the user's request. Root has no
// such entries: false for uid 0 or the name "root".
bool MakeUsersEntries(uid_t uid, gid_t gid, const std::string& name, std::string* why);

// Asks the spooler service (root) to make the calling user's entries of the
// shared folders (its temporary folder and registry folder) with
// OpenUsersEntry: the way a user's program gets its entry back when another
// user took the name first. Waits ten seconds at most; false (with *why)
// when there is no service or it refused.
bool RequestUsersEntries(std::string* why);

// Why the last GetTempPathA of this process had no temporary folder, naming
// the folder: "the temporary folder <path> cannot be had: <why>"; "" when
// none failed. GetTempPathA also says it once on standard error; a program
// that shows its failures in a box takes the text from here.
std::string TempFolderRefusal();

// The control word of that request in the spooler service's header.
inline constexpr char kUsersEntriesControl[] = "userfolders";

}  // namespace mvn::kernel
