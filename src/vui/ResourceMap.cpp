#include "vui/ResourceMap.h"

namespace HV::VUI {

namespace {

// Built during static initialisation, before main, as the tables always
// were; nothing reaches them from another static initialiser.
ResourceMap g_resourceMap;
std::map<std::uint8_t, void*> g_pointerMap;
std::map<std::string, NamedResourceRecord> g_namedMap;

}  // namespace

ResourceMap::~ResourceMap() = default;

ResourceMap& ResourceMap::instance() { return g_resourceMap; }

std::map<std::uint8_t, void*>& resourcePointerMap() { return g_pointerMap; }

std::map<std::string, NamedResourceRecord>& namedResourceMap() { return g_namedMap; }

}  // namespace HV::VUI
