// Feeds the fur pixel programs fixed inputs: the light along the normal.
struct FurVertexIn {
    float3 position : POSITION0;
};

struct FurVertexOut {
    float4 position : SV_POSITION;
    float3 normal : TEXCOORD0;
    float2 texCoord : TEXCOORD1;
    float3 light : TEXCOORD2;
};

FurVertexOut main(FurVertexIn v) {
    FurVertexOut o;
    o.position = float4(v.position, 1.0);
    o.normal = float3(0.3, 0.4, 0.5);
    o.texCoord = float2(0.25, 0.75);
    o.light = float3(0.6, 0.8, 1.0);
    return o;
}
