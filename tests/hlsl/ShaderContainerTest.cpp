// Reads back the bytecode containers that hlslc made from the GPU 3D engine's
// HLSL programs: chunk table, signatures, reflection data and the shader's
// version and input declarations, against what the engine binds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

struct Chunk {
    std::string tag;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Returns the reason the bytes are no container, or "" with the chunks filled in.
std::string ParseContainer(const Bytes& bytes, std::vector<Chunk>* chunks) {
    chunks->clear();
    if (bytes.size() < 32) return "shorter than the header";
    if (std::memcmp(bytes.data(), "DXBC", 4) != 0) return "no DXBC magic";
    if (U32(&bytes[20]) != 1) return "container version is not 1";
    if (U32(&bytes[24]) != bytes.size()) return "total size does not match the file";
    const uint32_t count = U32(&bytes[28]);
    if (count > (bytes.size() - 32) / 4) return "chunk table runs past the end";
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = U32(&bytes[32 + 4 * i]);
        if (offset > bytes.size() - 8) return "chunk header past the end";
        const uint32_t size = U32(&bytes[offset + 4]);
        if (size > bytes.size() - offset - 8) return "chunk data past the end";
        chunks->push_back({std::string(reinterpret_cast<const char*>(&bytes[offset]), 4), &bytes[offset + 8], size});
    }
    return "";
}

const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& tag) {
    for (const Chunk& c : chunks)
        if (c.tag == tag) return &c;
    return nullptr;
}

// A string inside a chunk, at an offset from the chunk's data.
bool ChunkString(const Chunk& c, uint32_t offset, std::string* out) {
    if (offset >= c.size) return false;
    const void* end = std::memchr(c.data + offset, 0, c.size - offset);
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(c.data + offset));
    return true;
}

constexpr uint32_t kSvNone = 0, kSvPosition = 1;

struct Element {
    std::string name;
    uint32_t index;
    uint32_t reg;
    uint8_t mask;
    uint8_t used;  // inputs: components read; outputs: components written
    uint32_t sysValue;
    bool operator==(const Element&) const = default;
};

std::string ToString(const Element& e) {
    return e.name + " " + std::to_string(e.index) + " in register " + std::to_string(e.reg) + " mask " +
           std::to_string(e.mask) + " used " + std::to_string(e.used) + " system value " +
           std::to_string(e.sysValue);
}

std::string ParseSignature(const Chunk& c, bool output, std::vector<Element>* elements) {
    elements->clear();
    if (c.size < 8) return c.tag + " too short";
    const uint32_t count = U32(c.data), first = U32(c.data + 4);
    if (first > c.size || count > (c.size - first) / 24) return c.tag + " elements run past the chunk";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = c.data + first + 24 * i;
        Element el;
        if (!ChunkString(c, U32(e), &el.name)) return c.tag + " element name outside the chunk";
        if (U32(e + 12) != 3) return c.tag + " " + el.name + " is not a 32-bit float";
        el.index = U32(e + 4);
        el.sysValue = U32(e + 8);
        el.reg = U32(e + 16);
        el.mask = e[20];
        // For outputs the second mask holds the components never written. For
        // inputs this compiler writes the whole mask whether read or not, so
        // what a program reads comes from its input declarations instead.
        el.used = output ? static_cast<uint8_t>(el.mask & ~e[21] & 0xf) : 0;
        elements->push_back(el);
    }
    return "";
}

constexpr uint32_t kScalar = 0, kVector = 1, kColumnMajor = 3;
constexpr uint32_t kSitCBuffer = 0, kSitTexture = 2, kSitSampler = 3;
constexpr uint32_t kVariableUsed = 2;

struct Variable {
    std::string name;
    uint32_t offset, size, typeClass;
    bool used;
    std::vector<float> defaults;  // empty when none is recorded
};
struct CBuffer {
    std::string name;
    uint32_t size;
    std::vector<Variable> variables;
};
struct Binding {
    std::string name;
    uint32_t type, bindPoint, bindCount;
};
struct Reflection {
    uint32_t major = 0, minor = 0, programType = 0;
    std::vector<CBuffer> cbuffers;
    std::vector<Binding> bindings;
};

std::string ParseReflection(const Chunk& c, Reflection* r) {
    if (c.size < 28) return "RDEF too short";
    const uint32_t cbCount = U32(c.data), cbOffset = U32(c.data + 4);
    const uint32_t bindCount = U32(c.data + 8), bindOffset = U32(c.data + 12);
    r->minor = c.data[16];
    r->major = c.data[17];
    r->programType = U16(c.data + 18);
    if (bindOffset > c.size || bindCount > (c.size - bindOffset) / 32) return "RDEF bindings run past the chunk";
    for (uint32_t i = 0; i < bindCount; ++i) {
        const uint8_t* b = c.data + bindOffset + 32 * i;
        Binding binding;
        if (!ChunkString(c, U32(b), &binding.name)) return "RDEF binding name outside the chunk";
        binding.type = U32(b + 4);
        binding.bindPoint = U32(b + 20);
        binding.bindCount = U32(b + 24);
        if (binding.type == kSitTexture && (U32(b + 8) != 5 || U32(b + 12) != 4))
            return "texture " + binding.name + " is not a two-dimensional float texture";
        r->bindings.push_back(binding);
    }
    if (cbOffset > c.size || cbCount > (c.size - cbOffset) / 24) return "RDEF constant buffers run past the chunk";
    for (uint32_t i = 0; i < cbCount; ++i) {
        const uint8_t* b = c.data + cbOffset + 24 * i;
        CBuffer cb;
        if (!ChunkString(c, U32(b), &cb.name)) return "RDEF constant buffer name outside the chunk";
        const uint32_t varCount = U32(b + 4), varOffset = U32(b + 8);
        cb.size = U32(b + 12);
        if (varOffset > c.size || varCount > (c.size - varOffset) / 24) return "RDEF variables run past the chunk";
        for (uint32_t k = 0; k < varCount; ++k) {
            const uint8_t* v = c.data + varOffset + 24 * k;
            Variable var;
            if (!ChunkString(c, U32(v), &var.name)) return "RDEF variable name outside the chunk";
            var.offset = U32(v + 4);
            var.size = U32(v + 8);
            var.used = (U32(v + 12) & kVariableUsed) != 0;
            const uint32_t typeOffset = U32(v + 16), defaultOffset = U32(v + 20);
            if (typeOffset > c.size - 16) return "RDEF type of " + var.name + " outside the chunk";
            var.typeClass = U16(c.data + typeOffset);
            if (defaultOffset != 0) {
                if (defaultOffset > c.size || var.size > c.size - defaultOffset)
                    return "RDEF default of " + var.name + " outside the chunk";
                var.defaults.resize(var.size / 4);
                std::memcpy(var.defaults.data(), c.data + defaultOffset, var.size / 4 * 4);
            }
            cb.variables.push_back(var);
        }
        r->cbuffers.push_back(cb);
    }
    return "";
}

// An input declaration of SHDR: the register, the components read and, for
// pixel shaders, the interpolation mode.
struct InputDeclaration {
    uint32_t reg, mask, mode;
};

std::string ParseShaderCode(const Chunk& c, uint32_t* version, std::vector<InputDeclaration>* inputs,
                            uint32_t* samples) {
    if (c.size < 8 || c.size % 4 != 0) return "SHDR size";
    *version = U32(c.data);
    const uint32_t length = U32(c.data + 4);
    if (length * 4 != c.size) return "SHDR length token does not match its chunk";
    for (uint32_t at = 2; at < length;) {
        const uint32_t token = U32(c.data + 4 * at);
        const uint32_t opcode = token & 0x7ff;
        uint32_t words = (token >> 24) & 0x1f;
        if (opcode == 0x35) {  // custom data carries its length in the next token
            if (at + 1 >= length) return "SHDR custom data past the end";
            words = U32(c.data + 4 * (at + 1));
        }
        if (words == 0 || words > length - at) return "SHDR instruction length";
        if (opcode >= 0x5f && opcode <= 0x64) {  // dcl_input, dcl_input_ps and their system-value forms
            if (words < 3) return "SHDR input declaration too short";
            const uint32_t operand = U32(c.data + 4 * (at + 1));
            if (((operand >> 12) & 0xff) != 1 || ((operand >> 2) & 3) != 0) return "SHDR input operand";
            const uint32_t mode = opcode >= 0x62 ? (token >> 11) & 0xf : 0;
            inputs->push_back({U32(c.data + 4 * (at + 2)), (operand >> 4) & 0xf, mode});
        }
        *samples += opcode == 0x45;
        at += words;
    }
    return "";
}

struct ExpectedVariable {
    std::string name;
    uint32_t offset, size, typeClass;
    bool used;
    std::vector<float> defaults = {};
};
struct ExpectedCBuffer {
    std::string name;
    uint32_t reg, size;
    std::vector<ExpectedVariable> variables;
};
struct ExpectedResource {
    std::string name;
    uint32_t type, reg;
};
struct Program {
    std::string name;
    int rcdata;
    bool vertex;
    uint32_t samples;
    std::vector<Element> inputs, outputs;
    std::vector<ExpectedCBuffer> cbuffers;
    std::vector<ExpectedResource> resources;  // textures and samplers
};

const std::vector<Element> kQuadPixelInputs = {
    {"NORMAL", 0, 0, 0x7, 0x0, kSvNone},
    {"TEXCOORD", 0, 1, 0x3, 0x3, kSvNone},
};
const std::vector<Element> kPixelOutput = {{"SV_TARGET", 0, 0, 0xf, 0xf, kSvNone}};

const ExpectedCBuffer kPerFrame = {"cbPerFrame", 0, 80,
                                   {{"FurLength", 0, 4, kScalar, true},
                                    {"Iter", 4, 4, kScalar, false},
                                    {"Layer", 8, 4, kScalar, false},
                                    {"Dummy", 12, 4, kScalar, false},
                                    {"l0ambc", 16, 16, kVector, true},
                                    {"l0difc", 32, 16, kVector, true},
                                    {"matambc", 48, 16, kVector, true},
                                    {"matdifc", 64, 16, kVector, true}}};

Program FurPixel(int level) {
    // Level 1 blends the first sample with itself; every later step samples again.
    Program p{"FurPixel" + std::to_string(level), 10020 + level, false, static_cast<uint32_t>(std::max(level, 1) + 1),
              {{"SV_POSITION", 0, 0, 0xf, 0x0, kSvPosition},
               {"TEXCOORD", 0, 1, 0x7, 0x7, kSvNone},
               {"TEXCOORD", 1, 2, 0x3, 0x3, kSvNone},
               {"TEXCOORD", 2, 3, 0x7, 0x7, kSvNone}},
              kPixelOutput,
              {kPerFrame},
              {{"samLinear", kSitSampler, 0}}};
    for (int k = 0; k < std::max(level, 1); ++k)
        p.resources.push_back({"FurTexture" + std::to_string(k), kSitTexture, static_cast<uint32_t>(k)});
    return p;
}

std::vector<Program> Programs() {
    std::vector<Program> programs = {
        {"FurVertex", 10010, true, 0,
         {{"POSITION", 0, 0, 0x7, 0x7, kSvNone}, {"NORMAL", 0, 1, 0x7, 0x7, kSvNone},
          {"TEXCOORD", 0, 2, 0x3, 0x3, kSvNone}},
         {{"SV_POSITION", 0, 0, 0xf, 0xf, kSvPosition}, {"TEXCOORD", 0, 1, 0x7, 0x7, kSvNone},
          {"TEXCOORD", 1, 2, 0x3, 0x3, kSvNone}, {"TEXCOORD", 2, 3, 0x7, 0x7, kSvNone}},
         {{"cbPerObject", 0, 144,
           {{"g_mWorldViewProjection", 0, 64, kColumnMajor, true},
            {"g_mWorld", 64, 64, kColumnMajor, false},
            {"FurLength", 128, 4, kScalar, true},
            {"Iter", 132, 4, kScalar, false},
            {"Layer", 136, 4, kScalar, false},
            {"Dummy", 140, 4, kScalar, false}}},
          {"cbConstant", 1, 16, {{"l0dir", 0, 16, kVector, true, {18.0f, 15.0f, -20.0f, 1.0f}}}}},
         {}},
        {"QuadVertex", 10011, true, 0,
         {{"POSITION", 0, 0, 0xf, 0xf, kSvNone}, {"NORMAL", 0, 1, 0x7, 0x7, kSvNone},
          {"TEXCOORD", 0, 2, 0x3, 0x3, kSvNone}},
         {{"NORMAL", 0, 0, 0x7, 0x7, kSvNone}, {"TEXCOORD", 0, 1, 0x3, 0x3, kSvNone},
          {"SV_POSITION", 0, 2, 0xf, 0xf, kSvPosition}},
         {},
         {}},
    };
    for (int level = 0; level < 8; ++level) programs.push_back(FurPixel(level));
    programs.push_back({"BackgroundPixel", 10028, false, 1, kQuadPixelInputs, kPixelOutput, {},
                        {{"BackgroundTexture", kSitTexture, 0}, {"samLinear", kSitSampler, 0}}});
    programs.push_back({"ComparePixel", 10029, false, 3, kQuadPixelInputs, kPixelOutput, {},
                        {{"RefTexture", kSitTexture, 0},
                         {"RenderTexture", kSitTexture, 1},
                         {"PrevResultTexture", kSitTexture, 2},
                         {"samComp", kSitSampler, 0}}});
    programs.push_back({"ConstantPixel", 10030, false, 0,
                        {{"NORMAL", 0, 0, 0x7, 0x0, kSvNone}, {"TEXCOORD", 0, 1, 0x3, 0x0, kSvNone}},
                        kPixelOutput, {}, {}});
    return programs;
}

void CompareSignature(const std::string& what, const std::vector<Element>& got, const std::vector<Element>& want,
                      std::vector<std::string>* out) {
    if (got.size() != want.size())
        out->push_back(what + ": " + std::to_string(got.size()) + " elements, expected " + std::to_string(want.size()));
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (!(got[i] == want[i])) out->push_back(what + " element " + std::to_string(i) + ": " + ToString(got[i]) +
                                                 ", expected " + ToString(want[i]));
}

const Binding* FindBinding(const Reflection& r, const std::string& name) {
    for (const Binding& b : r.bindings)
        if (b.name == name) return &b;
    return nullptr;
}

void CompareReflection(const Reflection& r, const Program& p, std::vector<std::string>* out) {
    if (r.major != 4 || r.minor != 0) out->push_back("RDEF is not for shader model 4.0");
    if (r.programType != (p.vertex ? 0xfffeu : 0xffffu)) out->push_back("RDEF program type");
    if (r.bindings.size() != p.cbuffers.size() + p.resources.size())
        out->push_back("RDEF has " + std::to_string(r.bindings.size()) + " bindings, expected " +
                       std::to_string(p.cbuffers.size() + p.resources.size()));
    for (const ExpectedResource& res : p.resources) {
        const Binding* b = FindBinding(r, res.name);
        if (!b || b->type != res.type || b->bindPoint != res.reg || b->bindCount != 1)
            out->push_back("RDEF binding of " + res.name);
    }
    if (r.cbuffers.size() != p.cbuffers.size()) out->push_back("RDEF constant buffer count");
    for (const ExpectedCBuffer& want : p.cbuffers) {
        const Binding* b = FindBinding(r, want.name);
        if (!b || b->type != kSitCBuffer || b->bindPoint != want.reg || b->bindCount != 1)
            out->push_back("RDEF binding of " + want.name);
        const CBuffer* got = nullptr;
        for (const CBuffer& cb : r.cbuffers)
            if (cb.name == want.name) got = &cb;
        if (!got) {
            out->push_back("no constant buffer " + want.name);
            continue;
        }
        if (got->size != want.size) out->push_back(want.name + " is " + std::to_string(got->size) + " bytes");
        if (got->variables.size() != want.variables.size()) out->push_back(want.name + " variable count");
        for (size_t i = 0; i < std::min(got->variables.size(), want.variables.size()); ++i) {
            const Variable& v = got->variables[i];
            const ExpectedVariable& w = want.variables[i];
            if (v.name != w.name || v.offset != w.offset || v.size != w.size || v.typeClass != w.typeClass)
                out->push_back(want.name + " variable " + std::to_string(i) + " is " + v.name + " at " +
                               std::to_string(v.offset) + ", " + std::to_string(v.size) + " bytes, class " +
                               std::to_string(v.typeClass) + "; expected " + w.name);
            if (v.used != w.used) out->push_back(w.name + (w.used ? " not marked as read" : " marked as read"));
            if (!w.defaults.empty() && v.defaults != w.defaults) out->push_back(w.name + " default value");
        }
    }
}

// Every way the container differs from the program's description; empty when none.
std::vector<std::string> Mismatches(const Bytes& bytes, const Program& p) {
    std::vector<std::string> out;
    std::vector<Chunk> chunks;
    if (std::string error = ParseContainer(bytes, &chunks); !error.empty()) return {error};
    for (const char* tag : {"RDEF", "ISGN", "OSGN", "SHDR", "STAT"})
        if (!FindChunk(chunks, tag)) out.push_back(std::string("no ") + tag + " chunk");
    if (!out.empty()) return out;

    uint32_t version = 0, samples = 0;
    std::vector<InputDeclaration> declared;
    if (std::string e = ParseShaderCode(*FindChunk(chunks, "SHDR"), &version, &declared, &samples); !e.empty())
        out.push_back(e);
    if (samples != p.samples) out.push_back("SHDR samples " + std::to_string(samples) + " times");
    if (version != (p.vertex ? 0x00010040u : 0x00000040u))
        out.push_back(std::string("SHDR is not ") + (p.vertex ? "vs_4_0" : "ps_4_0"));
    for (const InputDeclaration& d : declared)
        if (!p.vertex && d.mode != 2)
            out.push_back("pixel input v" + std::to_string(d.reg) + " interpolated with mode " + std::to_string(d.mode));

    std::vector<Element> inputs, outputs;
    if (std::string e = ParseSignature(*FindChunk(chunks, "ISGN"), false, &inputs); !e.empty()) out.push_back(e);
    if (std::string e = ParseSignature(*FindChunk(chunks, "OSGN"), true, &outputs); !e.empty()) out.push_back(e);
    for (Element& input : inputs)
        for (const InputDeclaration& d : declared)
            if (d.reg == input.reg) input.used = static_cast<uint8_t>(d.mask);
    if (declared.size() != static_cast<size_t>(std::count_if(inputs.begin(), inputs.end(),
                                                             [](const Element& e) { return e.used != 0; })))
        out.push_back("SHDR declares an input outside ISGN");
    CompareSignature("ISGN", inputs, p.inputs, &out);
    CompareSignature("OSGN", outputs, p.outputs, &out);

    Reflection reflection;
    if (std::string e = ParseReflection(*FindChunk(chunks, "RDEF"), &reflection); !e.empty())
        out.push_back(e);
    else
        CompareReflection(reflection, p, &out);
    return out;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes ReadContainer(const std::string& name) { return ReadBytes(std::string(SHADER_CONTAINER_DIR) + "/" + name + ".dxbc"); }

std::string Describe(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "\n  " + l;
    return s;
}

class ShaderContainerTest : public ::testing::TestWithParam<Program> {};

TEST_P(ShaderContainerTest, MatchesTheProgramTheEngineBinds) {
    const Program& p = GetParam();
    const Bytes bytes = ReadContainer(p.name);
    ASSERT_FALSE(bytes.empty()) << p.name << ".dxbc (RCDATA " << p.rcdata << ") is missing";
    const std::vector<std::string> mismatches = Mismatches(bytes, p);
    EXPECT_TRUE(mismatches.empty()) << p.name << ":" << Describe(mismatches);
}

INSTANTIATE_TEST_SUITE_P(GpuPrograms, ShaderContainerTest, ::testing::ValuesIn(Programs()),
                         [](const auto& info) { return info.param.name; });

// Levels 0 and 1 declare the same and sample the same: only the work differs.
bool SameInterface(const Program& a, const Program& b) {
    const auto low = [](const Program& p) { return p.name == "FurPixel0" || p.name == "FurPixel1"; };
    return low(a) && low(b);
}

uint32_t InstructionCount(const Bytes& bytes) {
    std::vector<Chunk> chunks;
    if (!ParseContainer(bytes, &chunks).empty()) return 0;
    const Chunk* stat = FindChunk(chunks, "STAT");
    return stat && stat->size >= 4 ? U32(stat->data) : 0;
}

// Every fur level does more per pixel than the one below it.
TEST(ShaderContainerCheck, EachFurLevelDoesMoreWork) {
    uint32_t below = 0;
    for (int level = 0; level < 8; ++level) {
        const uint32_t count = InstructionCount(ReadContainer("FurPixel" + std::to_string(level)));
        EXPECT_GT(count, below) << "level " << level;
        below = count;
    }
}

// hlslc hands its definitions to the preprocessor: the one fur source gives
// a level's container with that level defined and fails without one, and a
// definition that the preprocessor would ignore is refused.
TEST(ShaderContainerCheck, HlslcCompilesTheFurLevelItIsGiven) {
    struct Case {
        const char* definitions;
        int exitCode;
    };
    const Case cases[] = {
        {"-D FUR_LEVEL=3", 0}, {"", 1},           {"-D FUR_LEVEL=8", 1}, {"-D FUR_LEVEL", 2},
        {"-D 3LEVEL=3", 2},    {"-D =3", 2},
    };
    const std::string output = ::testing::TempDir() + "/hlslc-fur-level.dxbc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definitions);
        std::filesystem::remove(output);
        const std::string command = std::string(HLSLC) + " -T ps_4_0 " + c.definitions + " -o " + output + " " +
                                    FUR_PIXEL_SOURCE + " 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        if (c.exitCode == 0) EXPECT_EQ(ReadBytes(output), ReadContainer("FurPixel3"));
        else EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// Each container read against every other program's description: the checks
// above would catch a program swapped for another, a texture or register too
// many or too few, a signature in another order.
TEST(ShaderContainerCheck, TellsEveryProgramFromEveryOther) {
    const std::vector<Program> programs = Programs();
    for (const Program& actual : programs) {
        const Bytes bytes = ReadContainer(actual.name);
        ASSERT_FALSE(bytes.empty()) << actual.name;
        for (const Program& described : programs) {
            if (described.name == actual.name || SameInterface(actual, described)) continue;
            EXPECT_FALSE(Mismatches(bytes, described).empty()) << actual.name << " passes as " << described.name;
        }
    }
}

void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

size_t ChunkOffset(const Bytes& b, const char* tag) {
    for (uint32_t i = 0; i < U32(&b[28]); ++i) {
        const uint32_t offset = U32(&b[32 + 4 * i]);
        if (std::memcmp(&b[offset], tag, 4) == 0) return offset;
    }
    return 0;
}

// Damaged containers, each reported rather than read past its end.
TEST(ShaderContainerCheck, ReportsDamagedContainers) {
    const Bytes good = ReadContainer("FurVertex");
    ASSERT_FALSE(good.empty());
    const Program furVertex = Programs()[0];
    ASSERT_TRUE(Mismatches(good, furVertex).empty());

    struct Damage {
        const char* what;
        void (*apply)(Bytes&);
        const char* report;
    };
    const Damage damages[] = {
        {"magic", [](Bytes& b) { b[0] = 'X'; }, "no DXBC magic"},
        {"truncated", [](Bytes& b) { b.resize(b.size() - 4); }, "total size does not match the file"},
        {"chunk count", [](Bytes& b) { PutU32(b, 28, 0x10000000); }, "chunk table runs past the end"},
        {"chunk offset", [](Bytes& b) { PutU32(b, 32, static_cast<uint32_t>(b.size())); }, "chunk header past the end"},
        {"chunk size", [](Bytes& b) { PutU32(b, U32(&b[32]) + 4, static_cast<uint32_t>(b.size())); },
         "chunk data past the end"},
        {"no STAT", [](Bytes& b) { std::memcpy(&b[ChunkOffset(b, "STAT")], "XXXX", 4); }, "no STAT chunk"},
        {"ISGN count", [](Bytes& b) { PutU32(b, ChunkOffset(b, "ISGN") + 8, 1000); },
         "ISGN elements run past the chunk"},
        {"OSGN name", [](Bytes& b) { PutU32(b, ChunkOffset(b, "OSGN") + 16, 0xffff); },
         "OSGN element name outside the chunk"},
        {"OSGN register", [](Bytes& b) { PutU32(b, ChunkOffset(b, "OSGN") + 16 + 16, 5); },
         "OSGN element 0: SV_POSITION 0 in register 5 mask 15 used 15 system value 1, expected SV_POSITION 0 in "
         "register 0 mask 15 used 15 system value 1"},
        {"RDEF bindings", [](Bytes& b) { PutU32(b, ChunkOffset(b, "RDEF") + 8 + 8, 1000); },
         "RDEF bindings run past the chunk"},
        {"SHDR version", [](Bytes& b) { PutU32(b, ChunkOffset(b, "SHDR") + 8, 0x00010050); }, "SHDR is not vs_4_0"},
    };
    for (const Damage& d : damages) {
        Bytes bytes = good;
        d.apply(bytes);
        const std::vector<std::string> mismatches = Mismatches(bytes, furVertex);
        EXPECT_NE(std::find(mismatches.begin(), mismatches.end(), d.report), mismatches.end())
            << d.what << ":" << Describe(mismatches);
    }
}

}  // namespace
