#version 450 core
layout(location = 0) in vec3 inNormal;
layout(location = 0) out vec4 target;

void main() {
    target = vec4(0.0, 0.0, 0.0, 0.8);
}
