Texture2D BackgroundTexture : register(t0);
SamplerState samLinear : register(s0);

struct QuadPixelIn {
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
};

float4 main(QuadPixelIn p) : SV_TARGET0 {
    return BackgroundTexture.Sample(samLinear, p.texCoord);
}
