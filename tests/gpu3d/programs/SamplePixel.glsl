#version 450 core
layout(binding = 0) uniform sampler2D picture;
layout(location = 0) out vec4 target;
void main() { target = texture(picture, vec2(0.5, 0.5)); }
