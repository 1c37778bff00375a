// The colour of the constant buffer at slot 0.
cbuffer cbColour : register(b0) {
    float4 colour;
};

float4 main(float4 position : SV_POSITION) : SV_TARGET0 {
    return colour;
}
