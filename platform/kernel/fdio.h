// Writing through a descriptor, and the temporaries of files that are
// replaced whole, for the layers that work on descriptors directly.
#pragma once

#include <cstddef>
#include <string>

namespace mvn::kernel {

// Writes all size bytes, again after a signal. false with errno set when a
// write fails (a full disk, a closed pipe) or writes nothing; what was
// written before stays written.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);
[[nodiscard]] inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

// A file replaced whole is written to ".<base>.<pid>.tmp" or
// ".<base>.<pid>.<n>.tmp" beside it and renamed over it. Removes the ones
// in folder whose writer was killed mid-write: the pid in the name is gone.
// Call it under the lock that writers of the file take, so no live writer
// is between making and renaming its temporary; a temporary of a live
// process (in another pid namespace, say) is left alone, and only regular
// files go, never through a link.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base);

}  // namespace mvn::kernel
