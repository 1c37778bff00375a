#version 450 core
// Fur shading, level 4: 4 blend step(s) over the layer texture.
layout(std140, binding = 16) uniform cbPerFrame {
    float FurLength;
    float Iter;
    float Layer;
    float Dummy;
    vec4 l0ambc;
    vec4 l0difc;
    vec4 matambc;
    vec4 matdifc;
};
layout(binding = 0) uniform sampler2D FurTexture0;
layout(binding = 1) uniform sampler2D FurTexture1;
layout(binding = 2) uniform sampler2D FurTexture2;
layout(binding = 3) uniform sampler2D FurTexture3;

layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec2 inTexCoord;
layout(location = 2) in vec3 inLight;
layout(location = 0) out vec4 target;

void main() {
    vec4 c = texture(FurTexture0, inTexCoord);
    vec4 s;
    s = c;
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    s = texture(FurTexture1, inTexCoord);
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    s = texture(FurTexture2, inTexCoord);
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    s = texture(FurTexture3, inTexCoord);
    c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb;
    vec3 col = c.rgb * texture(FurTexture0, inNormal.xy).rgb;
    float d = clamp(dot(normalize(inNormal), normalize(inLight)), 0.0, 1.0);
    target.rgb = (l0ambc.rgb * matambc.rgb) * col + (col * d) * (l0difc.rgb * matdifc.rgb);
    // Not a number once the base turns negative (from shell 363 on).
    target.a = exp2(1.4 * log2(0.8 - 0.5 * FurLength));
}
