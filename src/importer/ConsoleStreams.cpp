#include "importer/ConsoleStreams.h"

#include "platform/Text.h"

namespace HV::Importer {

std::string consoleText(const KRN::WString& text) {
    // Escaped after the conversion: in UTF-8 these bytes stand only for
    // themselves, never inside another character's sequence.
    return PAL::escapedBytes(PAL::toNative(text), PAL::EEscapedBytes::kControls);
}

}  // namespace HV::Importer
