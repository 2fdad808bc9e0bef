// Merging the port list's entries, the same on every system. Internal to the
// platform layer and its tests.
#pragma once
#include <string>
#include <vector>

#include "platform/port_list.h"

namespace plat::detail {

// The stored entries, then the discovered ones that are not already listed
// under their device path, with taken COM numbers moved up to the next free one.
std::vector<PortEntry> mergePorts(const std::vector<PortEntry>& stored, const std::vector<PortEntry>& discovered);

// The number of "COM7", "com7:", "\\.\COM7"; 0 when the name is none of these.
unsigned comNumber(const std::string& name);

}  // namespace plat::detail
