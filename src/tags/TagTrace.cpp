/*
 * Sends tag give-up messages and TagLib's own debug output to the tag trace channel, the latter
 * through one listener that lives as long as the process.
 */
#include "tags/TagTrace.h"

#include <taglib/tdebuglistener.h>
#include <taglib/tstring.h>

#include "krn/Assert.h"
#include "platform/Text.h"

namespace HV::DB {

namespace {

class TraceDebugListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String& message) override {
        HV::KRN::trace(kTagTraceChannel, "TagLib: " + message.to8Bit(true));
    }
};

}  // namespace

void traceTagGiveUp(const char* format, const char* action, const HV::KRN::WString& path, const std::string& why) {
    HV::KRN::trace(kTagTraceChannel,
                   std::string(format) + " " + action + " " + HV::PAL::toNative(path) + ": " + why);
}

void routeTagLibDiagnostics() {
    static TraceDebugListener listener;
    // A function-local static is initialized once, so the listener is set only on the first call;
    // being static, the pointer TagLib keeps stays valid.
    static const bool installed = (TagLib::setDebugListener(&listener), true);
    (void)installed;
}

}  // namespace HV::DB
