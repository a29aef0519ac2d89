// Where the importer's console lines go: progress to out, errors to err.
// Every finished line is flushed.
#pragma once

#include <iostream>
#include <string>

#include "krn/WString.h"

namespace HV::Importer {

struct ConsoleStreams {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
};

// A path or name as the console shows it: the native (UTF-8) text, with
// every C0 control and DEL written as "\xNN" (two lower-case hex digits). A
// file or crate name can hold any of them; raw, they would move the cursor,
// recolour or clear the user's terminal, or break a line in two.
std::string consoleText(const KRN::WString& text);

}  // namespace HV::Importer
