struct QuadPixelIn {
    float3 normal : NORMAL0;
    float2 texCoord : TEXCOORD0;
};

float4 main(QuadPixelIn p) : SV_TARGET0 {
    return float4(0.0, 0.0, 0.0, 0.8);
}
