// Where the importer's console lines go: progress to out, errors to err.
// Every finished line is flushed.
#pragma once

#include <iostream>

namespace HV::Importer {

struct ConsoleStreams {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
};

}  // namespace HV::Importer
