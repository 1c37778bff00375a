// Shows what the fur vertex program hands on: normal x, texture coordinate
// and the light vector's depth part.
struct FurPixelIn {
    float4 position : SV_POSITION;
    float3 normal : TEXCOORD0;
    float2 texCoord : TEXCOORD1;
    float3 light : TEXCOORD2;
};

float4 main(FurPixelIn p) : SV_TARGET0 {
    return float4(p.normal.x, p.texCoord.x, p.texCoord.y, -p.light.z);
}
