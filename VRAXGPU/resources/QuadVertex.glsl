#version 450 core
// Pass-through quad: the vertices are given in clip space.
layout(location = 0) in vec4 POSITION0;
layout(location = 1) in vec3 NORMAL0;
layout(location = 2) in vec2 TEXCOORD0;

out gl_PerVertex {
    vec4 gl_Position;
};
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outTexCoord;

void main() {
    outNormal = NORMAL0;
    outTexCoord = TEXCOORD0;
    gl_Position = POSITION0;
}
