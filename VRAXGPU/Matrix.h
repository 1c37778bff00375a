// 4 x 4 single-precision matrices, row-major, for row vectors (p' = p x M).
#pragma once

#include <cmath>

namespace vrax {

struct Vec3 {
    float x, y, z;
};

struct Matrix4 {
    float m[4][4];

    static Matrix4 Identity() {
        return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    }
    static Matrix4 RotationX(float a) {
        const float c = std::cos(a), s = std::sin(a);
        return {{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
    }
    static Matrix4 RotationY(float a) {
        const float c = std::cos(a), s = std::sin(a);
        return {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
    }
    static Matrix4 RotationZ(float a) {
        const float c = std::cos(a), s = std::sin(a);
        return {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    }
    static Matrix4 Translation(float x, float y, float z) {
        return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
    }
    Matrix4 Transposed() const {
        Matrix4 t;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) t.m[r][c] = m[c][r];
        return t;
    }
};

inline Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// Left-handed look-at view matrix.
inline Matrix4 LookAtLH(Vec3 eye, Vec3 at, Vec3 up) {
    auto sub = [](Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto normalize = [&](Vec3 v) {
        const float k = 1.0f / std::sqrt(dot(v, v));
        return Vec3{v.x * k, v.y * k, v.z * k};
    };
    const Vec3 z = normalize(sub(at, eye));
    const Vec3 x = normalize(cross(up, z));
    const Vec3 y = cross(z, x);
    return {{{x.x, y.x, z.x, 0},
             {x.y, y.y, z.y, 0},
             {x.z, y.z, z.z, 0},
             {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1}}};
}

// Left-handed perspective projection onto depth 0 (near) to 1 (far).
inline Matrix4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    const float h = 1.0f / std::tan(fovY * 0.5f);
    const float w = h / aspect;
    const float q = zf / (zf - zn);
    return {{{w, 0, 0, 0}, {0, h, 0, 0}, {0, 0, q, 1}, {0, 0, -q * zn, 0}}};
}

// The scene's camera: view and projection as set, world the identity (it is
// never moved).
class SceneCamera {
public:
    void SetViewParams(Vec3 eye, Vec3 lookAt) { view_ = LookAtLH(eye, lookAt, Vec3{0, 1, 0}); }
    void SetProjParams(float fovY, float aspect, float zn, float zf) {
        proj_ = PerspectiveFovLH(fovY, aspect, zn, zf);
    }
    const Matrix4& GetWorldMatrix() const { return world_; }
    const Matrix4& GetViewMatrix() const { return view_; }
    const Matrix4& GetProjMatrix() const { return proj_; }

private:
    Matrix4 world_ = Matrix4::Identity();
    Matrix4 view_ = Matrix4::Identity();
    Matrix4 proj_ = Matrix4::Identity();
};

}  // namespace vrax
