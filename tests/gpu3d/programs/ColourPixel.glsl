#version 450 core
layout(std140, binding = 16) uniform cbColour { vec4 colour; };
layout(location = 0) out vec4 target;
void main() { target = colour; }
