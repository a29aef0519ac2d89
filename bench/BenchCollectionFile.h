// Start-up shared by the benchmarks that write a collection file: the base
// library and Xerces, the collection file type, and a target in the
// program's private working folder (removed when the process ends).
#pragma once

#include <stdexcept>

#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/LibraryInit.h"
#include "platform/Folders.h"
#include "xml/XmlInit.h"

namespace benchcollectionfile {

// A collection file named name in the private folder, the libraries started
// first. Throws when start-up fails or no working folder can be had.
inline HV::KRN::FileName startAndMakeTarget(const char16_t* name) {
    if (!HV::KRN::Init_KRN(0, u"", HV::KRN::kKrnVersion, HV::KRN::kKrnBuild) ||
        !HV::XML::Init_XML(HV::XML::kXmlVersion, HV::XML::kXmlBuild) || !HV::XML::isXercesStarted())
        throw std::runtime_error("library start-up");
    const auto mark = HV::KRN::FileTypeRegistry::beginRegistration();
    HV::KRN::FileTypeRegistry::addType(u"Collection", u"Collections", u"svl", 0);
    HV::KRN::FileTypeRegistry::endRegistration(mark);
    HV::KRN::WString folder;
    if (!HV::PAL::privateTempFolder(folder)) throw std::runtime_error("no temporary folder");
    HV::KRN::FileName file(folder + u"\\" + name);
    HV::KRN::FileName::updateFileType(file);
    return file;
}

}  // namespace benchcollectionfile
