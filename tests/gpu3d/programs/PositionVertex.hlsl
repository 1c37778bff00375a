// Clip-space positions as given.
float4 main(float3 position : POSITION0) : SV_POSITION {
    return float4(position, 1.0);
}
