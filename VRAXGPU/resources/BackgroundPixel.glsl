#version 450 core
layout(binding = 0) uniform sampler2D BackgroundTexture;

layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec2 inTexCoord;
layout(location = 0) out vec4 target;

void main() {
    target = texture(BackgroundTexture, inTexCoord);
}
