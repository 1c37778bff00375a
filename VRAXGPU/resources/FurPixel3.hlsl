// Fur shading, level 3: 3 blend step(s) over the layer texture.
cbuffer cbPerFrame : register(b0) {
    float FurLength;
    float Iter;
    float Layer;
    float Dummy;
    float4 l0ambc;
    float4 l0difc;
    float4 matambc;
    float4 matdifc;
};
Texture2D FurTexture0 : register(t0);
Texture2D FurTexture1 : register(t1);
Texture2D FurTexture2 : register(t2);
SamplerState samLinear : register(s0);

struct FurPixelIn {
    float4 position : SV_POSITION;
    float3 normal : TEXCOORD0;
    float2 texCoord : TEXCOORD1;
    float3 light : TEXCOORD2;
};

float4 main(FurPixelIn p) : SV_TARGET0 {
    float4 c = FurTexture0.Sample(samLinear, p.texCoord);
    float4 s;
    s = c;
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    s = FurTexture1.Sample(samLinear, p.texCoord);
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    s = FurTexture2.Sample(samLinear, p.texCoord);
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    float3 col = c.rgb * FurTexture0.Sample(samLinear, p.normal.xy).rgb;
    float d = saturate(dot(normalize(p.normal), normalize(p.light)));
    float4 target;
    target.rgb = (l0ambc.rgb * matambc.rgb) * col + (col * d) * (l0difc.rgb * matdifc.rgb);
    // Not a number once the base turns negative (from shell 363 on).
    target.a = exp2(1.4 * log2(0.8 - 0.5 * FurLength));
    return target;
}
