#version 450 core
// Fur shading at level FUR_LEVEL (0 to 7): as many blend steps over the
// layer textures, the first with the base sample itself, each later one with
// the next layer; levels 0 and 1 read one texture, level n reads n.
#if !defined(FUR_LEVEL) || FUR_LEVEL < 0 || FUR_LEVEL > 7
#error FUR_LEVEL must be defined as 0 to 7
#endif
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
#if FUR_LEVEL > 1
layout(binding = 1) uniform sampler2D FurTexture1;
#endif
#if FUR_LEVEL > 2
layout(binding = 2) uniform sampler2D FurTexture2;
#endif
#if FUR_LEVEL > 3
layout(binding = 3) uniform sampler2D FurTexture3;
#endif
#if FUR_LEVEL > 4
layout(binding = 4) uniform sampler2D FurTexture4;
#endif
#if FUR_LEVEL > 5
layout(binding = 5) uniform sampler2D FurTexture5;
#endif
#if FUR_LEVEL > 6
layout(binding = 6) uniform sampler2D FurTexture6;
#endif

layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec2 inTexCoord;
layout(location = 2) in vec3 inLight;
layout(location = 0) out vec4 target;

// One blend step: the sample s over the colour so far.
#define FUR_BLEND c.rgb = c.a * 2.0 * c.rgb * c.rgb + (1.0 - c.a) * s.rgb

void main() {
    vec4 c = texture(FurTexture0, inTexCoord);
    vec4 s;
#if FUR_LEVEL > 0
    s = c;
    FUR_BLEND;
#endif
#if FUR_LEVEL > 1
    s = texture(FurTexture1, inTexCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 2
    s = texture(FurTexture2, inTexCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 3
    s = texture(FurTexture3, inTexCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 4
    s = texture(FurTexture4, inTexCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 5
    s = texture(FurTexture5, inTexCoord);
    FUR_BLEND;
#endif
#if FUR_LEVEL > 6
    s = texture(FurTexture6, inTexCoord);
    FUR_BLEND;
#endif
    vec3 col = c.rgb * texture(FurTexture0, inNormal.xy).rgb;
    float d = clamp(dot(normalize(inNormal), normalize(inLight)), 0.0, 1.0);
    target.rgb = (l0ambc.rgb * matambc.rgb) * col + (col * d) * (l0difc.rgb * matdifc.rgb);
    // Not a number once the base turns negative (from shell 363 on).
    target.a = exp2(1.4 * log2(0.8 - 0.5 * FurLength));
}
