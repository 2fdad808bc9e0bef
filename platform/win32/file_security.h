// Owners of files and links on Windows: who this process is, whose links it
// follows, and the account names that messages give.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace plat::win32 {

// A security identifier held by value.
using SidBytes = std::vector<unsigned char>;

// The owner of what h is open on (READ_CONTROL); false when the system does not say.
bool ownerOf(HANDLE h, SidBytes& owner);

// Whether sid is this process's user or the default owner of what it creates
// (for an elevated administrator the Administrators group, not the user).
bool isOwnSid(const void* sid);

// Whether a link owned by sid is followed: one of this process's own, or one
// of the administrator's (the Administrators group, SYSTEM), as root's are on
// POSIX: whoever can write anything gains nothing by a link.
bool isTrustedLinkOwner(const void* sid);

// "DOMAIN\name" of an account ("name" alone where it has no domain, such as
// Everyone); its S-1-... form when the system cannot name it.
std::string accountName(const void* sid);

}  // namespace plat::win32
