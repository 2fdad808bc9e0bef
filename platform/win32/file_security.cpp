// Owners of files and links on Windows, from the security descriptors and the
// process token.
#include "file_security.h"

#include <aclapi.h>
#include <sddl.h>

#include "win32_util.h"

namespace plat::win32 {

namespace {

// Returns bytes that outlive the descriptor or token buffer sid points into. An empty result
// stands for a null or invalid SID.
SidBytes copySid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  const DWORD n = ::GetLengthSid(sid);
  SidBytes bytes(n);
  ::CopySid(n, bytes.data(), sid);
  return bytes;
}

// The token's user and default owner, read once: neither changes while the process runs.
struct Identity {
  SidBytes user, owner;
  Identity() {
    HANDLE token = nullptr;
    // Without a token both members stay empty, and isOwnSid then matches nothing.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    std::vector<unsigned char> buf(1024);
    DWORD n = 0;
    if (::GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &n))
      user = copySid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    // This call overwrites buf, so the user's SID has to be copied out before it.
    if (::GetTokenInformation(token, TokenOwner, buf.data(), static_cast<DWORD>(buf.size()), &n))
      owner = copySid(reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner);
    ::CloseHandle(token);
  }
};

const Identity& identity() {
  static const Identity id;
  return id;
}

// An empty other, left by a failed token query, never matches; sid must already be valid, as
// isOwnSid checks.
bool sameSid(const void* sid, const SidBytes& other) {
  return !other.empty() && ::EqualSid(const_cast<PSID>(sid), const_cast<unsigned char*>(other.data()));
}

}  // namespace

bool ownerOf(HANDLE h, SidBytes& owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  // sid points into sd, so it is copied before LocalFree releases the descriptor.
  owner = copySid(sid);
  ::LocalFree(sd);
  return !owner.empty();
}

bool isOwnSid(const void* sid) {
  if (sid == nullptr || !::IsValidSid(const_cast<PSID>(sid))) return false;
  // The two can differ: an elevated process may create files owned by the Administrators group
  // rather than by its user.
  return sameSid(sid, identity().user) || sameSid(sid, identity().owner);
}

bool isTrustedLinkOwner(const void* sid) {
  if (isOwnSid(sid)) return true;
  // isOwnSid is also false for a null or invalid SID, which must not reach IsWellKnownSid.
  if (sid == nullptr || !::IsValidSid(const_cast<PSID>(sid))) return false;
  PSID p = const_cast<PSID>(sid);
  return ::IsWellKnownSid(p, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(p, WinLocalSystemSid);
}

std::string accountName(const void* sid) {
  PSID p = const_cast<PSID>(sid);
  if (p == nullptr || !::IsValidSid(p)) return "?";
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  // A name too long for its buffer fails here as an unknown SID does, and the result is then the
  // SID's string form, such as S-1-5-18.
  if (::LookupAccountSidW(nullptr, p, name, &nameSize, domain, &domainSize, &use)) {
    const std::string n = narrow(name);
    return domain[0] == L'\0' ? n : narrow(domain) + "\\" + n;
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(p, &text)) return "?";
  const std::string s = narrow(text);
  ::LocalFree(text);
  return s;
}

}  // namespace plat::win32
