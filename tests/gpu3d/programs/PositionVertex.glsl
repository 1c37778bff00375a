#version 450 core
layout(location = 0) in vec3 POSITION0;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(POSITION0, 1.0); }
