// Opening and replacing files at paths that other users may have prepared: a
// symbolic link is followed only when the process's own (effective) user or
// the administrator owns it, and a FIFO or device at the path does not block
// the open.
#pragma once
#include <cstdio>
#include <string>

namespace plat {

// Opens path for appending in binary mode, creating a missing file (0666 less
// the umask). A link at path, and each link of a chain, is followed only when
// this process's user or the administrator owns it; another user's link fails
// with EACCES, so that
// a link planted in a shared folder cannot make this process append to a file
// it did not mean. Null with *error on failure.
std::FILE* openForAppend(const std::string& path, int* error);

// The file that path names once its links are followed (a chain of them, a
// dangling one to the file it would create), under the same rule: 0 with the
// target in *target, EACCES for a link of another user, ELOOP for a loop. A
// descriptor's link (/proc/self/fd/1, where /dev/stdout leads) names an open
// file, not a path: the walk stops there, *target is that link and
// *descriptor is set.
int resolveOwnLinks(const std::string& path, std::string* target, bool* descriptor = nullptr);

}  // namespace plat
