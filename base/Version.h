// The program's name and version.
#pragma once

namespace base {

inline constexpr const char* kProgramName = "PendrelSync";
inline constexpr const char* kProgramVersion = "4.0.0";

}  // namespace base
