// Compiles one HLSL program into a Direct3D shader bytecode container.
//   hlslc -T <profile> [-E <entry>] [-D <name>=<value>]... -o <output> <input.hlsl>
#include <vkd3d_shader.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The library's debug channel reads its level from the environment variable
// that the program linking it names.
extern "C" {
extern const char* const vkd3d_dbg_env_name;
const char* const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";
}

namespace {

int Usage() {
    std::fprintf(stderr, "usage: hlslc -T <profile> [-E <entry>] [-D <name>=<value>]... -o <output> <input.hlsl>\n");
    return 2;
}

// The library ignores a macro whose name is no identifier; a typo must fail.
bool IsIdentifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the target and renamed, so a failed run never leaves a
// container that a later build step would take for a good one.
bool WriteFile(const std::string& path, const void* data, size_t size) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile, entry = "main", output, input;
    // Names and values, kept apart for the preprocessor's macro table.
    std::vector<std::pair<std::string, std::string>> definitions;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if ((!std::strcmp(arg, "-T") || !std::strcmp(arg, "-E") || !std::strcmp(arg, "-o")) && i + 1 < argc) {
            std::string& value = arg[1] == 'T' ? profile : arg[1] == 'E' ? entry : output;
            value = argv[++i];
        } else if (!std::strcmp(arg, "-D") && i + 1 < argc) {
            const std::string definition = argv[++i];
            const size_t eq = definition.find('=');
            if (eq == std::string::npos || !IsIdentifier(definition.substr(0, eq))) return Usage();
            definitions.emplace_back(definition.substr(0, eq), definition.substr(eq + 1));
        } else if (arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (profile.empty() || output.empty() || input.empty()) return Usage();

    std::string source;
    if (!ReadFile(input, &source)) {
        std::fprintf(stderr, "hlslc: cannot read %s\n", input.c_str());
        return 1;
    }

    std::vector<vkd3d_shader_macro> macros;
    for (const auto& [name, value] : definitions) macros.push_back({name.c_str(), value.c_str()});
    vkd3d_shader_preprocess_info preprocess = {};
    preprocess.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
    preprocess.macros = macros.data();
    preprocess.macro_count = static_cast<unsigned int>(macros.size());

    vkd3d_shader_hlsl_source_info hlsl = {};
    hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
    hlsl.next = &preprocess;
    hlsl.entry_point = entry.c_str();
    hlsl.profile = profile.c_str();

    // The engine uploads transposed row-vector matrices for column-major
    // registers; say so rather than lean on the library's default.
    const vkd3d_shader_compile_option options[] = {
        {VKD3D_SHADER_COMPILE_OPTION_API_VERSION, VKD3D_SHADER_API_VERSION_1_14},
        {VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER, VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_COLUMN_MAJOR},
    };

    vkd3d_shader_compile_info info = {};
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.next = &hlsl;
    info.source.code = source.data();
    info.source.size = source.size();
    info.source_type = VKD3D_SHADER_SOURCE_HLSL;
    info.target_type = VKD3D_SHADER_TARGET_DXBC_TPF;
    info.options = options;
    info.option_count = sizeof options / sizeof options[0];
    info.log_level = VKD3D_SHADER_LOG_WARNING;
    info.source_name = input.c_str();

    vkd3d_shader_code code = {};
    char* messages = nullptr;
    const int result = vkd3d_shader_compile(&info, &code, &messages);
    if (messages) {
        std::fputs(messages, stderr);
        vkd3d_shader_free_messages(messages);
    }
    if (result < 0) {
        std::fprintf(stderr, "hlslc: %s: compilation failed (%d)\n", input.c_str(), result);
        return 1;
    }
    const bool written = WriteFile(output, code.code, code.size);
    vkd3d_shader_free_shader_code(&code);
    if (!written) {
        std::fprintf(stderr, "hlslc: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
