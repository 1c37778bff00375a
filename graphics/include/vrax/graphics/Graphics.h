// A small Direct3D 11 style graphics layer: only the objects and operations
// the 3D engine draws with. The interface holds no API types of its own
// back end, so a Direct3D 11 implementation can sit beside the OpenGL one.
//
// Conventions every back end keeps (they are Direct3D's):
// - clip-space depth 0 to 1, window origin at the upper left, row 0 of a
//   texture is its top row and texture coordinate v = 0 its first row;
// - pixel and texel centres at half-integer coordinates;
// - the rasterizer state is fixed at device creation: solid fill, back
//   faces culled, clockwise triangles front-facing, depth clipping on,
//   scissor off;
// - an unbound texture samples as (0, 0, 0, 0) and an unbound constant
//   buffer reads zeros.
//
// Adapter identifier: on Windows the adapter's LUID. On Linux it is the
// adapter's PCI location: luidLow = domain << 16 | bus << 8 | device << 3 |
// function, luidHigh = 0; an adapter without a PCI location (the software
// renderer) has luidLow = 0xFFFFFFFF and luidHigh = -1, and device id 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrax::gfx {

// Result codes in the manner of HRESULT: 0 success, negative failure.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFail = -1;
inline constexpr Result kInvalidArg = -2;
inline constexpr Result kOutOfMemory = -3;
inline constexpr Result kNotFound = -4;
inline bool Succeeded(Result r) { return r >= 0; }

enum class Format : uint32_t {
    Unknown,
    R8G8B8A8_UNORM,
    BC1_UNORM,
    R16_UINT,
    R32_UINT,
    R32G32_FLOAT,
    R32G32B32_FLOAT,
    R32G32B32A32_FLOAT,
};

enum class Usage : uint32_t { Default, Immutable, Dynamic, Staging };

enum BindFlag : uint32_t {
    kBindVertexBuffer = 0x1,
    kBindIndexBuffer = 0x2,
    kBindConstantBuffer = 0x4,
    kBindShaderResource = 0x8,
    kBindRenderTarget = 0x20,
};

enum CpuAccessFlag : uint32_t { kCpuAccessWrite = 0x10000, kCpuAccessRead = 0x20000 };

enum class MapType : uint32_t { Read, WriteDiscard };

enum class Topology : uint32_t {
    Undefined,
    PointList,
    LineList,
    LineStrip,
    TriangleList,
    TriangleStrip,
    LineListAdj,
    LineStripAdj,
    TriangleListAdj,
    TriangleStripAdj,
};

enum class Filter : uint32_t { MinMagMipPoint, MinMagMipLinear };
enum class AddressMode : uint32_t { Wrap, Clamp, Mirror, Border };
enum class Comparison : uint32_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class BlendFactor : uint32_t { Zero, One, SrcAlpha, InvSrcAlpha, SrcColor, InvSrcColor, DestAlpha, InvDestAlpha };
enum class BlendOp : uint32_t { Add, Subtract, RevSubtract, Min, Max };
inline constexpr uint8_t kColorWriteAll = 0xF;

struct AdapterDesc {
    std::string description;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t luidLow = 0;
    int32_t luidHigh = 0;
};

struct Texture2DDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 1;
    uint32_t arraySize = 1;
    Format format = Format::Unknown;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
    Usage usage = Usage::Default;
    uint32_t bindFlags = 0;
    uint32_t cpuAccessFlags = 0;
    uint32_t miscFlags = 0;
};

struct BufferDesc {
    uint32_t byteWidth = 0;
    Usage usage = Usage::Default;
    uint32_t bindFlags = 0;
    uint32_t cpuAccessFlags = 0;
    uint32_t miscFlags = 0;
};

// One subresource's initial contents; for block-compressed formats the row
// pitch is the bytes of one row of 4 x 4 blocks.
struct SubresourceData {
    const void* data = nullptr;
    uint32_t rowPitch = 0;
    uint32_t slicePitch = 0;
};

struct MappedSubresource {
    void* data = nullptr;
    uint32_t rowPitch = 0;
    uint32_t depthPitch = 0;
};

struct InputElementDesc {
    const char* semanticName;
    uint32_t semanticIndex;
    Format format;
    uint32_t inputSlot;
    uint32_t alignedByteOffset;
};

struct SamplerDesc {
    Filter filter = Filter::MinMagMipLinear;
    AddressMode addressU = AddressMode::Clamp;
    AddressMode addressV = AddressMode::Clamp;
    AddressMode addressW = AddressMode::Clamp;
    float mipLodBias = 0.0f;
    uint32_t maxAnisotropy = 1;
    Comparison comparison = Comparison::Never;
    float borderColor[4] = {0, 0, 0, 0};
    float minLod = 0.0f;
    float maxLod = 3.402823466e+38f;
};

struct RenderTargetBlendDesc {
    bool blendEnable = false;
    BlendFactor srcBlend = BlendFactor::One;
    BlendFactor destBlend = BlendFactor::Zero;
    BlendOp blendOp = BlendOp::Add;
    BlendFactor srcBlendAlpha = BlendFactor::One;
    BlendFactor destBlendAlpha = BlendFactor::Zero;
    BlendOp blendOpAlpha = BlendOp::Add;
    uint8_t renderTargetWriteMask = kColorWriteAll;
};

struct BlendDesc {
    bool alphaToCoverageEnable = false;
    bool independentBlendEnable = false;
    RenderTargetBlendDesc renderTarget[8];
};

struct Viewport {
    float topLeftX, topLeftY, width, height, minDepth, maxDepth;
};

// Every object is owned by whoever created it and freed with Release(). A
// view does not keep its resource alive: release the views first.
class Object {
public:
    virtual ~Object() = default;
    void Release() { delete this; }
};
class Resource : public Object {};
class Texture2D : public Resource {
public:
    virtual Texture2DDesc Desc() const = 0;
};
class Buffer : public Resource {
public:
    virtual BufferDesc Desc() const = 0;
};
class RenderTargetView : public Object {};
class ShaderResourceView : public Object {};
class VertexShader : public Object {};
class PixelShader : public Object {};
class InputLayout : public Object {};
class BlendState : public Object {};
class SamplerState : public Object {};

// A GPU fence in the manner of ID3D11Fence: a value signalled on the
// context is reached once the GPU has finished all work submitted before it.
class Fence : public Object {
public:
    // The highest value reached so far; does not wait.
    virtual uint64_t CompletedValue() = 0;
    // Blocks until `value` is reached (SetEventOnCompletion and a wait);
    // kInvalidArg for a value never signalled, which would never come.
    virtual Result WaitForValue(uint64_t value) = 0;
};

// Releases and empties a pointer; nothing when it is already empty.
template <class T>
void SafeRelease(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

class Device {
public:
    virtual ~Device() = default;
    virtual const AdapterDesc& Adapter() const = 0;
    virtual Result CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial, Texture2D** out) = 0;
    // Views of the whole resource (mip 0 and every level for a shader view).
    virtual Result CreateRenderTargetView(Texture2D* texture, RenderTargetView** out) = 0;
    virtual Result CreateShaderResourceView(Texture2D* texture, ShaderResourceView** out) = 0;
    virtual Result CreateBuffer(const BufferDesc& desc, const SubresourceData* initial, Buffer** out) = 0;
    // Programs are this back end's own program text or bytecode.
    virtual Result CreateVertexShader(const void* code, size_t size, VertexShader** out) = 0;
    virtual Result CreatePixelShader(const void* code, size_t size, PixelShader** out) = 0;
    virtual Result CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* vertexShaderCode,
                                     size_t size, InputLayout** out) = 0;
    virtual Result CreateBlendState(const BlendDesc& desc, BlendState** out) = 0;
    virtual Result CreateSamplerState(const SamplerDesc& desc, SamplerState** out) = 0;
    virtual Result CreateFence(uint64_t initialValue, Fence** out) = 0;
    // Whether textures of this format can be created here.
    virtual bool SupportsFormat(Format format) const = 0;
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual void ClearRenderTargetView(RenderTargetView* view, const float rgba[4]) = 0;
    virtual void OMSetRenderTargets(RenderTargetView* view) = 0;  // one target, no depth-stencil view
    virtual void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) = 0;
    virtual void RSSetViewport(const Viewport& viewport) = 0;
    virtual void IASetInputLayout(InputLayout* layout) = 0;
    virtual void IASetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride, uint32_t offset) = 0;
    virtual void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) = 0;
    virtual void IASetPrimitiveTopology(Topology topology) = 0;
    virtual void VSSetShader(VertexShader* shader) = 0;
    virtual void PSSetShader(PixelShader* shader) = 0;
    virtual void VSSetConstantBuffer(uint32_t slot, Buffer* buffer) = 0;
    virtual void PSSetConstantBuffer(uint32_t slot, Buffer* buffer) = 0;
    virtual void PSSetShaderResource(uint32_t slot, ShaderResourceView* view) = 0;
    virtual void PSSetSampler(uint32_t slot, SamplerState* sampler) = 0;
    virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;
    // Whole-resource copy; into a staging texture it starts the read-back.
    virtual void CopyResource(Resource* destination, Resource* source) = 0;
    // Dynamic resources: WriteDiscard. Staging textures: Read, which waits
    // for the copy into the texture to finish.
    virtual Result Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* out) = 0;
    virtual void Unmap(Resource* resource, uint32_t subresource) = 0;
    virtual void Flush() = 0;
    // Queues the fence's value behind everything submitted so far; values
    // must grow.
    virtual Result Signal(Fence* fence, uint64_t value) = 0;
};

// The adapters in enumeration order (ordinal = index).
Result EnumerateAdapters(std::vector<AdapterDesc>& adapters);

// Creates a device and its immediate context on the adapter of that
// ordinal; -1 takes the first one.
Result CreateDevice(int adapterOrdinal, Device** device, DeviceContext** context);

}  // namespace vrax::gfx
