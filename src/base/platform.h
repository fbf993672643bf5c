// The operating system this program was built for, as reports and the page
// name it.
#pragma once

namespace kestrovan::base {

// "LINUX" or "WINDOWS": the value reports store as their platform.
const char* PlatformCode();
// "Linux" or "Windows": the name texts for a person use.
const char* PlatformName();

}  // namespace kestrovan::base
