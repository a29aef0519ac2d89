// The collection file's reader over hostile bytes: every input is read into
// a manager whose "$COLLECTION" list is open. Whatever the input, the read
// ends with a result (a failed read says why), and the model it leaves is
// whole: every playlist item names a track the collection holds, and every
// node the path map holds is the node its path leads to. Inputs of odd size
// are parsed on a thread of their own, those of even size on this one.
#include <cstddef>
#include <cstdint>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "collection-file/SaxReader.h"
#include "collection-file/SvlDocument.h"
#include "krn/FileName.h"
#include "krn/LibraryInit.h"
#include "xml/XmlInit.h"

using namespace HV;

namespace {

void checkModel(DB::ContentCollectionMgr& manager) {
    for (const auto& node : manager.pathMap()) {
        if (manager.findNode(node.first) != node.second) __builtin_trap();
        const DB::ContentListRef& list = node.second->list();
        if (!list) continue;
        for (int i = 0; i < list->size(); ++i)
            if (!manager.collection().findEntry(list->items()[static_cast<std::size_t>(i)].key)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = KRN::Init_KRN(0, u"", KRN::kKrnVersion, KRN::kKrnBuild) &&
                                XML::Init_XML(XML::kXmlVersion, XML::kXmlBuild) && XML::isXercesStarted();
    if (!started) __builtin_trap();
    // One manager for every input; the registry is made afresh per input.
    static const DB::ContentCollectionMgrRef manager = DB::ContentCollectionMgr::create();
    DB::PathRegistry::instance().init();
    {
        manager->setCollectionListOpen(true);
        SvlSax::SvlRootNode root(manager, KRN::FileName(KRN::WString(u"\\fuzz\\")), SvlSax::SvlRootNode::kNewestVersion);
        SaxSerializationHelper::setParseOnWorkerFromBytes(size % 2 == 1 ? 0 : SIZE_MAX);
        const SaxSerializationHelper::SaxReadResult result = SaxSerializationHelper::readSaxDocument(data, size, root);
        if (!result.ok && result.error.empty()) __builtin_trap();
        checkModel(*manager);
        manager->clearAll();
        manager->reset(false);
    }
    KRN::RefCount::deleteQueuedObjects(false);
    DB::PathRegistry::destroyInstance();
    return 0;
}
