// Process-wide lookup tables that exist from start-up to exit. Nothing in
// the program puts anything in them; they are kept so that the library has
// its full shape.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace HV::VUI {

class ResourceMap {
public:
    ResourceMap() = default;
    ResourceMap(const ResourceMap&) = delete;
    ResourceMap& operator=(const ResourceMap&) = delete;
    virtual ~ResourceMap();

    // The one instance, made before main and destroyed at exit.
    static ResourceMap& instance();

    std::map<std::uint8_t, void*>& entries() { return entries_; }
    const std::map<std::uint8_t, void*>& entries() const { return entries_; }

private:
    std::map<std::uint8_t, void*> entries_;
};

struct NamedResourceRecord {
    std::string first;
    std::string second;
    std::string third;
    std::string fourth;
};

// The two other process-wide maps, made empty before main and destroyed at
// exit.
std::map<std::uint8_t, void*>& resourcePointerMap();
std::map<std::string, NamedResourceRecord>& namedResourceMap();

}  // namespace HV::VUI
