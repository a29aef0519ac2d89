// libjpeg errors as a longjmp back to the caller's setjmp, with messages
// dropped: what the fixtures and reference decodes need around libjpeg
// calls. No C++ object may live in a frame that a jump leaves.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>

#include <csetjmp>

namespace HV::VUI::Fixtures {

struct JpegErrorTrap {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

inline void jpegErrorJump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorTrap*>(cinfo->err)->jump, 1); }
inline void jpegNoMessage(j_common_ptr) {}

// libjpeg's standard error manager in trap, errors jumping to trap.jump.
inline jpeg_error_mgr* installJpegErrorTrap(JpegErrorTrap& trap) {
    jpeg_error_mgr* manager = jpeg_std_error(&trap.base);
    manager->error_exit = &jpegErrorJump;
    manager->output_message = &jpegNoMessage;
    return manager;
}

}  // namespace HV::VUI::Fixtures
