#version 450 core
// Feeds the fur pixel programs fixed inputs: the light along the normal.
layout(location = 0) in vec3 POSITION0;
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outTexCoord;
layout(location = 2) out vec3 outLight;
void main() {
    gl_Position = vec4(POSITION0, 1.0);
    outNormal = vec3(0.3, 0.4, 0.5);
    outTexCoord = vec2(0.25, 0.75);
    outLight = vec3(0.6, 0.8, 1.0);
}
