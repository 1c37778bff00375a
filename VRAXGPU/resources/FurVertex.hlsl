// Fur shell extrusion: the mesh pushed out along its normals by FurLength.
cbuffer cbPerObject : register(b0) {
    float4x4 g_mWorldViewProjection;
    float4x4 g_mWorld;
    float FurLength;
    float Iter;
    float Layer;
    float Dummy;
};

// Nothing is bound here, so l0dir reads zeros; the default only reaches the
// reflection data.
cbuffer cbConstant : register(b1) {
    float4 l0dir = float4(18.0, 15.0, -20.0, 1.0);
};

struct FurVertexIn {
    float3 position : POSITION0;
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
};

struct FurVertexOut {
    float4 position : SV_POSITION;
    float3 normal : TEXCOORD0;
    float2 texCoord : TEXCOORD1;
    float3 light : TEXCOORD2;
};

FurVertexOut main(FurVertexIn v) {
    FurVertexOut o;
    float4 p = float4(v.position.xyz + v.normal * FurLength, 1.0);
    float4 clip = mul(p, g_mWorldViewProjection);
    o.position = clip;
    o.light = l0dir.xyz - clip.xyz;
    o.normal = v.normal;
    o.texCoord = v.texCoord;
    return o;
}
