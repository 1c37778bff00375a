// Turns resource files into a C++ table that registers itself with the
// platform layer before main.
//   gpu_embed_resources <output.cpp> <id>=<file> ...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gpu_embed_resources <output.cpp> <id>=<file> ...\n");
        return 2;
    }
    std::string out = "// Generated from the engine's resources directory.\n"
                      "#include \"vrax/platform/EmbeddedResources.h\"\n\nnamespace {\n";
    std::vector<std::string> ids;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        const std::string id = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "gpu_embed_resources: cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out += "alignas(16) const unsigned char resource" + id + "[] = {";
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k % 24 == 0) out += "\n";
            out += std::to_string(bytes[k]) + ",";
        }
        out += "0};\n";
        out += "constexpr unsigned long resource" + id + "Size = " + std::to_string(bytes.size()) + ";\n";
        ids.push_back(id);
    }
    out += "const vrax::platform::EmbeddedResource table[] = {\n";
    for (const auto& id : ids) out += "    {" + id + ", resource" + id + ", resource" + id + "Size},\n";
    out += "};\n"
           "const bool registered = (vrax::platform::RegisterEmbeddedResources(table, sizeof table / sizeof table[0]), "
           "true);\n"
           "}  // namespace\n\n"
           "// Referenced by the engine, so the linker keeps this table.\n"
           "namespace vrax { bool EmbeddedResourcesLinked() { return registered; } }\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    return file ? 0 : 1;
}
