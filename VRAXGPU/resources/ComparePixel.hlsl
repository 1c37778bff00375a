// Marks a pixel white where this frame differs from the reference and keeps
// whatever the previous accumulation held.
Texture2D RefTexture : register(t0);
Texture2D RenderTexture : register(t1);
Texture2D PrevResultTexture : register(t2);
SamplerState samComp : register(s0);

struct QuadPixelIn {
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
};

float4 main(QuadPixelIn p) : SV_TARGET0 {
    float4 r = RefTexture.Sample(samComp, p.texCoord);
    float4 f = RenderTexture.Sample(samComp, p.texCoord);
    float4 d = f - r;
    float4 mark = dot(d, d) != 0.0 ? float4(1.0, 1.0, 1.0, 0.0) : float4(0.0, 0.0, 0.0, 0.0);
    return mark + PrevResultTexture.Sample(samComp, p.texCoord);
}
