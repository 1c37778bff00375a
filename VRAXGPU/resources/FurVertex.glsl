#version 450 core
// Fur shell extrusion: the mesh pushed out along its normals by FurLength.
layout(std140, binding = 0) uniform cbPerObject {
    mat4 g_mWorldViewProjection;
    mat4 g_mWorld;
    float FurLength;
    float Iter;
    float Layer;
    float Dummy;
};
// Nothing is bound here, so l0dir reads zeros.
layout(std140, binding = 1) uniform cbConstant {
    vec4 l0dir;
};

layout(location = 0) in vec3 POSITION0;
layout(location = 1) in vec3 NORMAL0;
layout(location = 2) in vec2 TEXCOORD0;

out gl_PerVertex {
    vec4 gl_Position;
};
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outTexCoord;
layout(location = 2) out vec3 outLight;

void main() {
    vec4 p = vec4(POSITION0.xyz + NORMAL0 * FurLength, 1.0);
    vec4 clip = p * g_mWorldViewProjection;
    gl_Position = clip;
    outLight = l0dir.xyz - clip.xyz;
    outNormal = NORMAL0;
    outTexCoord = TEXCOORD0;
}
