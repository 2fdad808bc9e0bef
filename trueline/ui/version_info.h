// The program's version information and its reader: on Windows the running
// executable's version resource, elsewhere a block of the same texts compiled
// into the program, laid out as key paths below
// "\StringFileInfo\<language><code page>\".
#pragma once

struct VersionInfoRecord {
  const char* ProductName;
  const char* ProductVersion;
  const char* Comments;
  const char* CompanyName;
  const char* LegalCopyright;
  const char* LegalTrademark;
  const char* OriginalFilename;
  const char* FileDescription;
  const char* FileVersion;
  const char* InternalName;
  const char* PrivateBuild;
  const char* SpecialBuild;
};

inline constexpr int kVersionInfoOk = 0;
inline constexpr int kVersionInfoMissing = 1;
inline constexpr int kVersionInfoNoMemory = 2;
inline constexpr int kVersionInfoUnreadable = 3;

// Fills the record with references into a copy of the information that stays
// valid until the next call; a missing key gives null. With no record it only frees
// the kept copy. Returns one of the codes above.
int ReadVersionInfo(VersionInfoRecord* record);

// The build number shown next to the version in the About box.
inline constexpr const char* kBuildNumber = "15";

// A version block for tests: entries of "\path" and text. The translation entry
// "\VarFileInfo\Translation" holds the language and code page as "llllcccc".
struct VersionBlockEntry {
  const char* path;
  const char* value;
};
// Replaces the program's information (nullptr and 0 restore it; count -1
// stands for an unreadable block).
void SetVersionBlockForTesting(const VersionBlockEntry* entries, int count);
