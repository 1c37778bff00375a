// Fur shading at level FUR_LEVEL (0 to 7): as many blend steps over the
// layer textures, the first with the base sample itself, each later one with
// the next layer; levels 0 and 1 read one texture, level n reads n.
#if !defined(FUR_LEVEL) || FUR_LEVEL < 0 || FUR_LEVEL > 7
#error FUR_LEVEL must be defined as 0 to 7
#endif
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
#if FUR_LEVEL > 1
Texture2D FurTexture1 : register(t1);
#endif
#if FUR_LEVEL > 2
Texture2D FurTexture2 : register(t2);
#endif
#if FUR_LEVEL > 3
Texture2D FurTexture3 : register(t3);
#endif
#if FUR_LEVEL > 4
Texture2D FurTexture4 : register(t4);
#endif
#if FUR_LEVEL > 5
Texture2D FurTexture5 : register(t5);
#endif
#if FUR_LEVEL > 6
Texture2D FurTexture6 : register(t6);
#endif
SamplerState samLinear : register(s0);

struct FurPixelIn {
    float4 position : SV_POSITION;
    float3 normal : TEXCOORD0;
    float2 texCoord : TEXCOORD1;
    float3 light : TEXCOORD2;
};

// One blend step: the sample s over the colour so far.
#define FUR_BLEND c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb

float4 main(FurPixelIn p) : SV_TARGET0 {
    float4 c = FurTexture0.Sample(samLinear, p.texCoord);
#if FUR_LEVEL > 0
    float4 s;
    s = c;
    FUR_BLEND;
#endif
#if FUR_LEVEL > 1
    s = FurTexture1.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 2
    s = FurTexture2.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 3
    s = FurTexture3.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 4
    s = FurTexture4.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 5
    s = FurTexture5.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 6
    s = FurTexture6.Sample(samLinear, p.texCoord);
    FUR_BLEND;
#endif
    float3 col = c.rgb * FurTexture0.Sample(samLinear, p.normal.xy).rgb;
    float d = saturate(dot(normalize(p.normal), normalize(p.light)));
    float4 target;
    target.rgb = (l0ambc.rgb * matambc.rgb) * col + (col * d) * (l0difc.rgb * matdifc.rgb);
    // Not a number once the base turns negative (from shell 363 on).
    target.a = exp2(1.4 * log2(0.8 - 0.5 * FurLength));
    return target;
}
