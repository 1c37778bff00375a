#version 450 core
// Marks a pixel white where this frame differs from the reference and keeps
// whatever the previous accumulation held.
layout(binding = 0) uniform sampler2D RefTexture;
layout(binding = 1) uniform sampler2D RenderTexture;
layout(binding = 2) uniform sampler2D PrevResultTexture;

layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec2 inTexCoord;
layout(location = 0) out vec4 target;

void main() {
    vec4 r = texture(RefTexture, inTexCoord);
    vec4 f = texture(RenderTexture, inTexCoord);
    vec4 d = f - r;
    vec4 mark = dot(d, d) != 0.0 ? vec4(1.0, 1.0, 1.0, 0.0) : vec4(0.0);
    target = mark + texture(PrevResultTexture, inTexCoord);
}
