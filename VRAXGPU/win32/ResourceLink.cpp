// The resources are the executable's own RCDATA here, found by the platform
// layer; there is no table to keep linked.
namespace vrax {
bool EmbeddedResourcesLinked() { return true; }
}  // namespace vrax
