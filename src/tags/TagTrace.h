// Where a tag read or write gives up, it says why on the tag formats' trace
// channel, in one form: "<format> <read|write> <path>: <why>" ("MP3 write
// /music/a.mp3: TagLib could not save"). Shown when MIRAFOLD_TRACE names a
// file, so a user's failing file can be diagnosed without a debugger.
#pragma once

#include <string>

#include "krn/WString.h"

namespace HV::DB {

inline constexpr char kTagTraceChannel[] = "+Tags.Formats";

void traceTagGiveUp(const char* format, const char* action, const HV::KRN::WString& path, const std::string& why);

// TagLib's own diagnostics go to the same channel, never to the console.
// Installed once; later calls do nothing.
void routeTagLibDiagnostics();

}  // namespace HV::DB
