// The texture at slot 0, sampled at its centre.
Texture2D picture : register(t0);
SamplerState samPicture : register(s0);

float4 main(float4 position : SV_POSITION) : SV_TARGET0 {
    return picture.Sample(samPicture, float2(0.5, 0.5));
}
