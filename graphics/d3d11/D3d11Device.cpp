// The graphics layer on Direct3D 11 and DXGI. The layer's enums and flags
// were laid out after Direct3D's, but every value is still translated here
// so the interface may change without silently breaking this back end.
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>

#include <deque>
#include <string>
#include <utility>

#include "vrax/graphics/Graphics.h"
#include "vrax/graphics/PollPacing.h"
#include "vrax/platform/Clock.h"

namespace vrax::gfx {
namespace {

template <class T>
void ReleaseCom(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

DXGI_FORMAT DxgiFormat(Format f) {
    switch (f) {
        case Format::R8G8B8A8_UNORM: return DXGI_FORMAT_R8G8B8A8_UNORM;
        case Format::BC1_UNORM: return DXGI_FORMAT_BC1_UNORM;
        case Format::R16_UINT: return DXGI_FORMAT_R16_UINT;
        case Format::R32_UINT: return DXGI_FORMAT_R32_UINT;
        case Format::R32G32_FLOAT: return DXGI_FORMAT_R32G32_FLOAT;
        case Format::R32G32B32_FLOAT: return DXGI_FORMAT_R32G32B32_FLOAT;
        case Format::R32G32B32A32_FLOAT: return DXGI_FORMAT_R32G32B32A32_FLOAT;
        default: return DXGI_FORMAT_UNKNOWN;
    }
}

D3D11_USAGE D3dUsage(Usage u) {
    switch (u) {
        case Usage::Immutable: return D3D11_USAGE_IMMUTABLE;
        case Usage::Dynamic: return D3D11_USAGE_DYNAMIC;
        case Usage::Staging: return D3D11_USAGE_STAGING;
        default: return D3D11_USAGE_DEFAULT;
    }
}

UINT D3dBindFlags(uint32_t flags) {
    UINT out = 0;
    if (flags & kBindVertexBuffer) out |= D3D11_BIND_VERTEX_BUFFER;
    if (flags & kBindIndexBuffer) out |= D3D11_BIND_INDEX_BUFFER;
    if (flags & kBindConstantBuffer) out |= D3D11_BIND_CONSTANT_BUFFER;
    if (flags & kBindShaderResource) out |= D3D11_BIND_SHADER_RESOURCE;
    if (flags & kBindRenderTarget) out |= D3D11_BIND_RENDER_TARGET;
    return out;
}

UINT D3dCpuAccess(uint32_t flags) {
    UINT out = 0;
    if (flags & kCpuAccessWrite) out |= D3D11_CPU_ACCESS_WRITE;
    if (flags & kCpuAccessRead) out |= D3D11_CPU_ACCESS_READ;
    return out;
}

D3D11_BLEND D3dBlend(BlendFactor f) {
    switch (f) {
        case BlendFactor::Zero: return D3D11_BLEND_ZERO;
        case BlendFactor::One: return D3D11_BLEND_ONE;
        case BlendFactor::SrcAlpha: return D3D11_BLEND_SRC_ALPHA;
        case BlendFactor::InvSrcAlpha: return D3D11_BLEND_INV_SRC_ALPHA;
        case BlendFactor::SrcColor: return D3D11_BLEND_SRC_COLOR;
        case BlendFactor::InvSrcColor: return D3D11_BLEND_INV_SRC_COLOR;
        case BlendFactor::DestAlpha: return D3D11_BLEND_DEST_ALPHA;
        case BlendFactor::InvDestAlpha: return D3D11_BLEND_INV_DEST_ALPHA;
    }
    return D3D11_BLEND_ZERO;
}

D3D11_BLEND_OP D3dBlendOp(BlendOp op) {
    switch (op) {
        case BlendOp::Add: return D3D11_BLEND_OP_ADD;
        case BlendOp::Subtract: return D3D11_BLEND_OP_SUBTRACT;
        case BlendOp::RevSubtract: return D3D11_BLEND_OP_REV_SUBTRACT;
        case BlendOp::Min: return D3D11_BLEND_OP_MIN;
        case BlendOp::Max: return D3D11_BLEND_OP_MAX;
    }
    return D3D11_BLEND_OP_ADD;
}

D3D11_TEXTURE_ADDRESS_MODE D3dAddress(AddressMode m) {
    switch (m) {
        case AddressMode::Wrap: return D3D11_TEXTURE_ADDRESS_WRAP;
        case AddressMode::Clamp: return D3D11_TEXTURE_ADDRESS_CLAMP;
        case AddressMode::Mirror: return D3D11_TEXTURE_ADDRESS_MIRROR;
        case AddressMode::Border: return D3D11_TEXTURE_ADDRESS_BORDER;
    }
    return D3D11_TEXTURE_ADDRESS_CLAMP;
}

D3D11_COMPARISON_FUNC D3dComparison(Comparison c) {
    switch (c) {
        case Comparison::Never: return D3D11_COMPARISON_NEVER;
        case Comparison::Less: return D3D11_COMPARISON_LESS;
        case Comparison::Equal: return D3D11_COMPARISON_EQUAL;
        case Comparison::LessEqual: return D3D11_COMPARISON_LESS_EQUAL;
        case Comparison::Greater: return D3D11_COMPARISON_GREATER;
        case Comparison::NotEqual: return D3D11_COMPARISON_NOT_EQUAL;
        case Comparison::GreaterEqual: return D3D11_COMPARISON_GREATER_EQUAL;
        case Comparison::Always: return D3D11_COMPARISON_ALWAYS;
    }
    return D3D11_COMPARISON_NEVER;
}

D3D11_PRIMITIVE_TOPOLOGY D3dTopology(Topology t) {
    switch (t) {
        case Topology::PointList: return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
        case Topology::LineList: return D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
        case Topology::LineStrip: return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
        case Topology::TriangleList: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        case Topology::TriangleStrip: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        case Topology::LineListAdj: return D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ;
        case Topology::LineStripAdj: return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ;
        case Topology::TriangleListAdj: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ;
        case Topology::TriangleStripAdj: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ;
        default: return D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    }
}

constexpr uint32_t kMaxInputElements = 32;

// Every resource of this back end hands its Direct3D object to copies and maps.
class NativeResource {
public:
    virtual ~NativeResource() = default;
    virtual ID3D11Resource* Native() const = 0;
};

class D3dTexture final : public Texture2D, public NativeResource {
public:
    D3dTexture(ID3D11Texture2D* t, const Texture2DDesc& d) : texture(t), desc(d) {}
    ~D3dTexture() override { ReleaseCom(texture); }
    Texture2DDesc Desc() const override { return desc; }
    ID3D11Resource* Native() const override { return texture; }
    ID3D11Texture2D* texture;
    Texture2DDesc desc;
};

class D3dBuffer final : public Buffer, public NativeResource {
public:
    D3dBuffer(ID3D11Buffer* b, const BufferDesc& d) : buffer(b), desc(d) {}
    ~D3dBuffer() override { ReleaseCom(buffer); }
    BufferDesc Desc() const override { return desc; }
    ID3D11Resource* Native() const override { return buffer; }
    ID3D11Buffer* buffer;
    BufferDesc desc;
};

// Wraps one COM object of a layer type.
template <class Base, class Com>
class Wrapped final : public Base {
public:
    explicit Wrapped(Com* p) : native(p) {}
    ~Wrapped() override { ReleaseCom(native); }
    Com* native;
};
using D3dRenderTargetView = Wrapped<RenderTargetView, ID3D11RenderTargetView>;
using D3dShaderResourceView = Wrapped<ShaderResourceView, ID3D11ShaderResourceView>;
using D3dVertexShader = Wrapped<VertexShader, ID3D11VertexShader>;
using D3dPixelShader = Wrapped<PixelShader, ID3D11PixelShader>;
using D3dInputLayout = Wrapped<InputLayout, ID3D11InputLayout>;
using D3dBlendState = Wrapped<BlendState, ID3D11BlendState>;
using D3dSamplerState = Wrapped<SamplerState, ID3D11SamplerState>;

template <class T, class Base>
auto NativeOf(Base* object) -> decltype(static_cast<T*>(object)->native) {
    return object ? static_cast<T*>(object)->native : nullptr;
}

// A sleep of half a millisecond where Windows has timers that fine without
// the system's timer being changed for every program (Windows 10 1803 and
// later); elsewhere Sleep(1), which lasts a whole tick of the system timer.
class ShortSleep {
public:
    ShortSleep() : timer_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS)) {}
    ~ShortSleep() {
        if (timer_) CloseHandle(timer_);
    }
    ShortSleep(const ShortSleep&) = delete;
    ShortSleep& operator=(const ShortSleep&) = delete;
    void Sleep() {
        LARGE_INTEGER due;
        due.QuadPart = -kStep100Ns;  // relative
        if (timer_ && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0)
            return;
        ::Sleep(1);
    }

private:
    static constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    static constexpr LONGLONG kStep100Ns = 5000;
    HANDLE timer_;
};

// A fence as a ring of event queries: each signalled value is one query
// ended on the immediate context; the oldest one that reports done is the
// value reached. Works on every Direct3D 11 runtime, unlike ID3D11Fence.
class D3dFence final : public Fence {
public:
    D3dFence(ID3D11Device* device, ID3D11DeviceContext* context, uint64_t initial)
        : device_(device), context_(context), completed_(initial) {
        device_->AddRef();
        context_->AddRef();
    }
    ~D3dFence() override {
        for (auto& p : pending_) p.second->Release();
        for (auto* q : spare_) q->Release();
        context_->Release();
        device_->Release();
    }
    uint64_t CompletedValue() override {
        while (!pending_.empty() && Done(pending_.front().second, D3D11_ASYNC_GETDATA_DONOTFLUSH) == S_OK) Pop();
        return completed_;
    }
    // Event queries only answer polls: one poll that flushes, then polls that
    // do not, with sleeps between them while the GPU is expected to stay
    // behind for longer than a sleep lasts.
    Result WaitForValue(uint64_t value) override {
        const int64_t start = platform::MonotonicNs();
        int64_t behind = 0;
        UINT flags = 0;
        while (completed_ < value) {
            if (pending_.empty()) return kInvalidArg;
            const HRESULT hr = Done(pending_.front().second, flags);
            if (FAILED(hr)) return hr;
            flags = D3D11_ASYNC_GETDATA_DONOTFLUSH;
            if (hr == S_OK) {
                Pop();
                continue;
            }
            const int64_t now = platform::MonotonicNs();
            behind = now - start;
            if (pacing_.ShouldSleep(behind)) {
                sleep_.Sleep();
                pacing_.Slept(platform::MonotonicNs() - now);
            } else {
                SwitchToThread();
            }
        }
        pacing_.Waited(behind);
        return kOk;
    }
    Result Signal(uint64_t value) {
        if (value <= LastValue()) return kInvalidArg;
        ID3D11Query* query = nullptr;
        if (!spare_.empty()) {
            query = spare_.back();
            spare_.pop_back();
        } else {
            D3D11_QUERY_DESC qd{D3D11_QUERY_EVENT, 0};
            const HRESULT hr = device_->CreateQuery(&qd, &query);
            if (FAILED(hr)) return hr;
        }
        context_->End(query);
        pending_.emplace_back(value, query);
        return kOk;
    }

private:
    HRESULT Done(ID3D11Query* query, UINT flags) {
        BOOL done = FALSE;
        const HRESULT hr = context_->GetData(query, &done, sizeof done, flags);
        if (hr == S_OK && !done) return S_FALSE;
        return hr;
    }
    uint64_t LastValue() const { return pending_.empty() ? completed_ : pending_.back().first; }
    void Pop() {
        completed_ = pending_.front().first;
        spare_.push_back(pending_.front().second);
        pending_.pop_front();
    }
    ID3D11Device* device_;
    ID3D11DeviceContext* context_;
    uint64_t completed_;
    std::deque<std::pair<uint64_t, ID3D11Query*>> pending_;
    std::deque<ID3D11Query*> spare_;
    ShortSleep sleep_;
    PollPacing pacing_;
};

class D3dDevice final : public Device {
public:
    D3dDevice(ID3D11Device* device, const AdapterDesc& adapter) : device_(device), adapter_(adapter) {}
    ~D3dDevice() override { ReleaseCom(device_); }
    const AdapterDesc& Adapter() const override { return adapter_; }

    Result CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial, Texture2D** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        if (desc.mipLevels == 0 || desc.mipLevels > 15 || desc.arraySize != 1) return kInvalidArg;
        D3D11_TEXTURE2D_DESC d{};
        d.Width = desc.width;
        d.Height = desc.height;
        d.MipLevels = desc.mipLevels;
        d.ArraySize = desc.arraySize;
        d.Format = DxgiFormat(desc.format);
        d.SampleDesc.Count = desc.sampleCount;
        d.SampleDesc.Quality = desc.sampleQuality;
        d.Usage = D3dUsage(desc.usage);
        d.BindFlags = D3dBindFlags(desc.bindFlags);
        d.CPUAccessFlags = D3dCpuAccess(desc.cpuAccessFlags);
        d.MiscFlags = desc.miscFlags;
        D3D11_SUBRESOURCE_DATA data[15] = {};
        if (initial) {
            for (uint32_t level = 0; level < desc.mipLevels; ++level) {
                if (!initial[level].data) return kInvalidArg;
                data[level] = {initial[level].data, initial[level].rowPitch, initial[level].slicePitch};
            }
        }
        ID3D11Texture2D* texture = nullptr;
        const HRESULT hr = device_->CreateTexture2D(&d, initial ? data : nullptr, &texture);
        if (FAILED(hr)) return hr;
        *out = new D3dTexture(texture, desc);
        return kOk;
    }

    Result CreateRenderTargetView(Texture2D* texture, RenderTargetView** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        auto* t = dynamic_cast<D3dTexture*>(texture);
        if (!t) return kInvalidArg;
        ID3D11RenderTargetView* view = nullptr;
        const HRESULT hr = device_->CreateRenderTargetView(t->texture, nullptr, &view);
        if (FAILED(hr)) return hr;
        *out = new D3dRenderTargetView(view);
        return kOk;
    }

    Result CreateShaderResourceView(Texture2D* texture, ShaderResourceView** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        auto* t = dynamic_cast<D3dTexture*>(texture);
        if (!t) return kInvalidArg;
        ID3D11ShaderResourceView* view = nullptr;
        const HRESULT hr = device_->CreateShaderResourceView(t->texture, nullptr, &view);
        if (FAILED(hr)) return hr;
        *out = new D3dShaderResourceView(view);
        return kOk;
    }

    Result CreateBuffer(const BufferDesc& desc, const SubresourceData* initial, Buffer** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        D3D11_BUFFER_DESC d{};
        d.ByteWidth = desc.byteWidth;
        d.Usage = D3dUsage(desc.usage);
        d.BindFlags = D3dBindFlags(desc.bindFlags);
        d.CPUAccessFlags = D3dCpuAccess(desc.cpuAccessFlags);
        d.MiscFlags = desc.miscFlags;
        D3D11_SUBRESOURCE_DATA data{};
        if (initial) data = {initial->data, initial->rowPitch, initial->slicePitch};
        ID3D11Buffer* buffer = nullptr;
        const HRESULT hr = device_->CreateBuffer(&d, initial ? &data : nullptr, &buffer);
        if (FAILED(hr)) return hr;
        *out = new D3dBuffer(buffer, desc);
        return kOk;
    }

    Result CreateVertexShader(const void* code, size_t size, VertexShader** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        if (!code || size == 0) return kInvalidArg;
        ID3D11VertexShader* shader = nullptr;
        const HRESULT hr = device_->CreateVertexShader(code, size, nullptr, &shader);
        if (FAILED(hr)) return hr;
        *out = new D3dVertexShader(shader);
        return kOk;
    }

    Result CreatePixelShader(const void* code, size_t size, PixelShader** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        if (!code || size == 0) return kInvalidArg;
        ID3D11PixelShader* shader = nullptr;
        const HRESULT hr = device_->CreatePixelShader(code, size, nullptr, &shader);
        if (FAILED(hr)) return hr;
        *out = new D3dPixelShader(shader);
        return kOk;
    }

    Result CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* code, size_t size,
                             InputLayout** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        if (!elements || count == 0 || count > kMaxInputElements || !code) return kInvalidArg;
        D3D11_INPUT_ELEMENT_DESC d[kMaxInputElements] = {};
        for (uint32_t i = 0; i < count; ++i)
            d[i] = {elements[i].semanticName, elements[i].semanticIndex, DxgiFormat(elements[i].format),
                    elements[i].inputSlot, elements[i].alignedByteOffset, D3D11_INPUT_PER_VERTEX_DATA, 0};
        ID3D11InputLayout* layout = nullptr;
        const HRESULT hr = device_->CreateInputLayout(d, count, code, size, &layout);
        if (FAILED(hr)) return hr;
        *out = new D3dInputLayout(layout);
        return kOk;
    }

    Result CreateBlendState(const BlendDesc& desc, BlendState** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        D3D11_BLEND_DESC d{};
        d.AlphaToCoverageEnable = desc.alphaToCoverageEnable;
        d.IndependentBlendEnable = desc.independentBlendEnable;
        for (int i = 0; i < 8; ++i) {
            const RenderTargetBlendDesc& s = desc.renderTarget[i];
            d.RenderTarget[i] = {s.blendEnable,       D3dBlend(s.srcBlend),      D3dBlend(s.destBlend),
                                 D3dBlendOp(s.blendOp), D3dBlend(s.srcBlendAlpha), D3dBlend(s.destBlendAlpha),
                                 D3dBlendOp(s.blendOpAlpha), s.renderTargetWriteMask};
        }
        ID3D11BlendState* state = nullptr;
        const HRESULT hr = device_->CreateBlendState(&d, &state);
        if (FAILED(hr)) return hr;
        *out = new D3dBlendState(state);
        return kOk;
    }

    Result CreateSamplerState(const SamplerDesc& desc, SamplerState** out) override {
        if (!out) return kInvalidArg;
        *out = nullptr;
        D3D11_SAMPLER_DESC d{};
        d.Filter = desc.filter == Filter::MinMagMipPoint ? D3D11_FILTER_MIN_MAG_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
        d.AddressU = D3dAddress(desc.addressU);
        d.AddressV = D3dAddress(desc.addressV);
        d.AddressW = D3dAddress(desc.addressW);
        d.MipLODBias = desc.mipLodBias;
        d.MaxAnisotropy = desc.maxAnisotropy;
        d.ComparisonFunc = D3dComparison(desc.comparison);
        for (int i = 0; i < 4; ++i) d.BorderColor[i] = desc.borderColor[i];
        d.MinLOD = desc.minLod;
        d.MaxLOD = desc.maxLod;
        ID3D11SamplerState* state = nullptr;
        const HRESULT hr = device_->CreateSamplerState(&d, &state);
        if (FAILED(hr)) return hr;
        *out = new D3dSamplerState(state);
        return kOk;
    }

    Result CreateFence(uint64_t initialValue, Fence** out) override {
        if (!out) return kInvalidArg;
        ID3D11DeviceContext* context = nullptr;
        device_->GetImmediateContext(&context);
        if (!context) return kFail;
        *out = new D3dFence(device_, context, initialValue);
        context->Release();
        return kOk;
    }

    bool SupportsFormat(Format format) const override {
        const DXGI_FORMAT f = DxgiFormat(format);
        UINT support = 0;
        return f != DXGI_FORMAT_UNKNOWN && SUCCEEDED(device_->CheckFormatSupport(f, &support)) &&
               (support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
    }

private:
    ID3D11Device* device_;
    AdapterDesc adapter_;
};

class D3dContext final : public DeviceContext {
public:
    // `blank` stands in for an unbound texture: the runtime reads zeros
    // there, but not every driver (Wine's reads opaque black).
    D3dContext(ID3D11DeviceContext* context, ID3D11ShaderResourceView* blank) : context_(context), blank_(blank) {}
    ~D3dContext() override {
        ReleaseCom(blank_);
        ReleaseCom(context_);
    }

    void ClearRenderTargetView(RenderTargetView* view, const float rgba[4]) override {
        if (auto* v = NativeOf<D3dRenderTargetView>(view)) context_->ClearRenderTargetView(v, rgba);
    }
    void OMSetRenderTargets(RenderTargetView* view) override {
        ID3D11RenderTargetView* v = NativeOf<D3dRenderTargetView>(view);
        context_->OMSetRenderTargets(v ? 1 : 0, v ? &v : nullptr, nullptr);
    }
    void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) override {
        context_->OMSetBlendState(NativeOf<D3dBlendState>(state), blendFactor, sampleMask);
    }
    void RSSetViewport(const Viewport& v) override {
        const D3D11_VIEWPORT d{v.topLeftX, v.topLeftY, v.width, v.height, v.minDepth, v.maxDepth};
        context_->RSSetViewports(1, &d);
    }
    void IASetInputLayout(InputLayout* layout) override { context_->IASetInputLayout(NativeOf<D3dInputLayout>(layout)); }
    void IASetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride, uint32_t offset) override {
        auto* b = dynamic_cast<D3dBuffer*>(buffer);
        ID3D11Buffer* native = b ? b->buffer : nullptr;
        context_->IASetVertexBuffers(slot, 1, &native, &stride, &offset);
    }
    void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) override {
        auto* b = dynamic_cast<D3dBuffer*>(buffer);
        context_->IASetIndexBuffer(b ? b->buffer : nullptr, DxgiFormat(format), offset);
    }
    void IASetPrimitiveTopology(Topology topology) override {
        context_->IASetPrimitiveTopology(D3dTopology(topology));
    }
    void VSSetShader(VertexShader* shader) override {
        context_->VSSetShader(NativeOf<D3dVertexShader>(shader), nullptr, 0);
    }
    void PSSetShader(PixelShader* shader) override {
        context_->PSSetShader(NativeOf<D3dPixelShader>(shader), nullptr, 0);
    }
    void VSSetConstantBuffer(uint32_t slot, Buffer* buffer) override {
        auto* b = dynamic_cast<D3dBuffer*>(buffer);
        ID3D11Buffer* native = b ? b->buffer : nullptr;
        context_->VSSetConstantBuffers(slot, 1, &native);
    }
    void PSSetConstantBuffer(uint32_t slot, Buffer* buffer) override {
        auto* b = dynamic_cast<D3dBuffer*>(buffer);
        ID3D11Buffer* native = b ? b->buffer : nullptr;
        context_->PSSetConstantBuffers(slot, 1, &native);
    }
    void PSSetShaderResource(uint32_t slot, ShaderResourceView* view) override {
        ID3D11ShaderResourceView* v = view ? NativeOf<D3dShaderResourceView>(view) : blank_;
        context_->PSSetShaderResources(slot, 1, &v);
    }
    void PSSetSampler(uint32_t slot, SamplerState* sampler) override {
        ID3D11SamplerState* s = NativeOf<D3dSamplerState>(sampler);
        context_->PSSetSamplers(slot, 1, &s);
    }
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override {
        context_->DrawIndexed(indexCount, startIndex, baseVertex);
    }
    void CopyResource(Resource* destination, Resource* source) override {
        auto* d = dynamic_cast<NativeResource*>(destination);
        auto* s = dynamic_cast<NativeResource*>(source);
        if (d && s) context_->CopyResource(d->Native(), s->Native());
    }
    Result Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* out) override {
        if (!out) return kInvalidArg;
        *out = {};
        auto* r = dynamic_cast<NativeResource*>(resource);
        if (!r) return kInvalidArg;
        D3D11_MAPPED_SUBRESOURCE mapped{};
        const HRESULT hr = context_->Map(r->Native(), subresource,
                                         type == MapType::Read ? D3D11_MAP_READ : D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        if (FAILED(hr)) return hr;
        *out = {mapped.pData, mapped.RowPitch, mapped.DepthPitch};
        return kOk;
    }
    void Unmap(Resource* resource, uint32_t subresource) override {
        if (auto* r = dynamic_cast<NativeResource*>(resource)) context_->Unmap(r->Native(), subresource);
    }
    void Flush() override { context_->Flush(); }
    Result Signal(Fence* fence, uint64_t value) override {
        auto* f = dynamic_cast<D3dFence*>(fence);
        return f ? f->Signal(value) : kInvalidArg;
    }

private:
    ID3D11DeviceContext* context_;
    ID3D11ShaderResourceView* blank_;
};

// One transparent black texel.
HRESULT CreateBlankView(ID3D11Device* device, ID3D11ShaderResourceView** view) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 1;
    d.MipLevels = d.ArraySize = 1;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_IMMUTABLE;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const uint32_t zero = 0;
    const D3D11_SUBRESOURCE_DATA data{&zero, 4, 4};
    ID3D11Texture2D* texture = nullptr;
    HRESULT hr = device->CreateTexture2D(&d, &data, &texture);
    if (FAILED(hr)) return hr;
    hr = device->CreateShaderResourceView(texture, nullptr, view);
    texture->Release();  // the view keeps it
    return hr;
}

AdapterDesc DescribeAdapter(IDXGIAdapter1* adapter) {
    AdapterDesc out;
    DXGI_ADAPTER_DESC1 d{};
    if (FAILED(adapter->GetDesc1(&d))) return out;
    out.description = Utf8(d.Description);
    out.vendorId = d.VendorId;
    out.deviceId = d.DeviceId;
    out.luidLow = d.AdapterLuid.LowPart;
    out.luidHigh = d.AdapterLuid.HighPart;
    return out;
}

using CreateDeviceProc = decltype(&D3D11CreateDevice);

// The runtime is loaded when the first device is made, as a program that
// runs without Direct3D 11 must still start and report the failure.
CreateDeviceProc LoadCreateDevice() {
    static CreateDeviceProc proc = [] {
        HMODULE d3d11 = LoadLibraryW(L"d3d11.dll");
        return d3d11 ? reinterpret_cast<CreateDeviceProc>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")))
                     : nullptr;
    }();
    return proc;
}

}  // namespace

Result EnumerateAdapters(std::vector<AdapterDesc>& adapters) {
    adapters.clear();
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter1* adapter = nullptr;
        hr = factory->EnumAdapters1(i, &adapter);
        if (hr == DXGI_ERROR_NOT_FOUND) break;
        if (FAILED(hr)) {
            factory->Release();
            return hr;
        }
        adapters.push_back(DescribeAdapter(adapter));
        adapter->Release();
    }
    factory->Release();
    return adapters.empty() ? kNotFound : kOk;
}

Result CreateDevice(int adapterOrdinal, Device** device, DeviceContext** context) {
    if (!device || !context) return kInvalidArg;
    *device = nullptr;
    *context = nullptr;
    CreateDeviceProc create = LoadCreateDevice();
    if (!create) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IDXGIAdapter1* adapter = nullptr;
    hr = factory->EnumAdapters1(adapterOrdinal < 0 ? 0 : static_cast<UINT>(adapterOrdinal), &adapter);
    factory->Release();
    if (FAILED(hr)) return hr == DXGI_ERROR_NOT_FOUND && adapterOrdinal >= 0 ? kInvalidArg : hr;
    const AdapterDesc desc = DescribeAdapter(adapter);

    // With an explicit adapter the driver type must be unknown.
    const D3D_FEATURE_LEVEL wanted = D3D_FEATURE_LEVEL_11_0;
    ID3D11Device* d = nullptr;
    ID3D11DeviceContext* c = nullptr;
    hr = create(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION, &d, nullptr, &c);
    adapter->Release();
    if (FAILED(hr)) return hr;

    // The one rasterizer state every draw uses.
    D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = D3D11_FILL_SOLID;
    rd.CullMode = D3D11_CULL_BACK;
    rd.FrontCounterClockwise = FALSE;
    rd.DepthClipEnable = TRUE;
    rd.ScissorEnable = FALSE;
    rd.MultisampleEnable = TRUE;
    rd.AntialiasedLineEnable = FALSE;
    ID3D11RasterizerState* rasterizer = nullptr;
    hr = d->CreateRasterizerState(&rd, &rasterizer);
    if (FAILED(hr)) {
        c->Release();
        d->Release();
        return hr;
    }
    c->RSSetState(rasterizer);
    rasterizer->Release();  // the context keeps it bound
    ID3D11ShaderResourceView* blank = nullptr;
    hr = CreateBlankView(d, &blank);
    if (FAILED(hr)) {
        c->Release();
        d->Release();
        return hr;
    }

    *device = new D3dDevice(d, desc);
    *context = new D3dContext(c, blank);
    return kOk;
}

}  // namespace vrax::gfx
