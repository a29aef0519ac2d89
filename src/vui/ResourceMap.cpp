#include "vui/ResourceMap.h"

namespace HV::VUI {

namespace {

// Built during static initialisation, before main, as the tables always
// were; nothing reaches them from another static initialiser.
ResourceMap gResourceMap;
std::map<std::uint8_t, void*> gPointerMap;
std::map<std::string, NamedResourceRecord> gNamedMap;

}  // namespace

ResourceMap::~ResourceMap() = default;

ResourceMap& ResourceMap::instance() { return gResourceMap; }

std::map<std::uint8_t, void*>& resourcePointerMap() { return gPointerMap; }

std::map<std::string, NamedResourceRecord>& namedResourceMap() { return gNamedMap; }

}  // namespace HV::VUI
