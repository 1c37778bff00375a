// Pass-through quad: the vertices are given in clip space.
struct QuadVertexIn {
    float4 position : POSITION0;
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
};

struct QuadVertexOut {
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
    float4 position : SV_POSITION;
};

QuadVertexOut main(QuadVertexIn v) {
    QuadVertexOut o;
    o.normal = v.normal;
    o.texCoord = v.texCoord;
    o.position = v.position;
    return o;
}
