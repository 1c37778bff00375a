// Named shared-memory blocks created by the controller. The engines only
// open existing blocks; creating one is the controller's job.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vrax::platform {

struct MappedView {
    void* base = nullptr;
    size_t size = 0;
    int handle = -1;  // the open mapping; meaningful to this layer only
    bool valid() const { return base != nullptr; }
};

// Opens the existing mapping `name` read-write and maps its whole view.
// Returns an invalid view when it does not exist or cannot be mapped.
MappedView OpenSharedMapping(std::string_view name);
MappedView OpenSharedMapping(std::u16string_view name);

// Unmaps the view and closes the mapping.
void CloseSharedMapping(MappedView& view);

// Controller side: creates a new mapping of exactly `size` zeroed bytes that
// only this user may open. Fails when the name exists. The 16-bit form is
// for engines that open their block by a 16-bit name.
MappedView CreateSharedMapping(std::string_view name, size_t size);
MappedView CreateSharedMapping(std::u16string_view name, size_t size);
// Removes the name; mappings already open stay valid.
bool RemoveSharedMapping(std::string_view name);
bool RemoveSharedMapping(std::u16string_view name);

}  // namespace vrax::platform
