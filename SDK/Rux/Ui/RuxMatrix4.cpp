/*
 * Builds, combines and inverts 4 x 4 float matrices for column vectors, stored column by column as
 * OpenGL expects, with the translation in elements 12 to 14. Translate and Scale multiply from the
 * right, so they act on a point before whatever the matrix already holds. The rotation and look-at
 * objects keep a matrix together with its inverse, and each of their setters recomputes both.
 * Their getters return pointers into the object, so what those point at changes with the next
 * setter.
 */
#include "RuxMatrix4.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Angles come in degrees; 180 times this is pi.
constexpr float kRadiansPerDegree = 0.017453292f;

inline float& At(RuxMatrix4* m, int row, int column)
{
    // Row 1, column 3 is element 13, the y translation.
    return m->m[column * 4 + row];
}
inline float At(const RuxMatrix4* m, int row, int column)
{
    return m->m[column * 4 + row];
}

// {3, 0, 4} has length 5 and becomes {0.6, 0, 0.8}. The vector must not be zero, as dividing by
// length 0 gives values that are not finite.
void Normalize(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

// The order matters: x cross y is z, y cross x is -z. The output must not share storage with an
// input, because out[0] is written before a[0] and b[0] are read.
void Cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The angle-dependent 3 x 3 part of both matrices, from the stored axis and its products.
void RotationUpdate(RuxRotation* r, float angle)
{
    const float radians = angle * kRadiansPerDegree;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float k = 1.0f - c;
    RuxMatrix4* m = &r->matrix;
    // For 90 degrees about z, c is 0 and s and k are 1: element (1, 0) becomes 1 and (0, 1)
    // becomes -1, which turns the x axis onto y, while (2, 2) stays 1.
    At(m, 0, 0) = r->xx * k + c;
    At(m, 1, 1) = r->yy * k + c;
    At(m, 2, 2) = r->zz * k + c;
    At(m, 1, 0) = r->xy * k + r->z * s;
    At(m, 0, 1) = r->xy * k - r->z * s;
    At(m, 2, 0) = r->xz * k - r->y * s;
    At(m, 0, 2) = r->xz * k + r->y * s;
    At(m, 2, 1) = r->yz * k + r->x * s;
    At(m, 1, 2) = r->yz * k - r->x * s;
    // The inverse of a rotation is its transpose, which holds because the stored axis has length
    // 1. The fourth row and column are left as the constructor set them.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            At(&r->inverse, row, column) = At(m, column, row);
}

void LookAtUpdate(RuxLookAt* l)
{
    float* f = l->forward;
    // Points from the centre back to the eye, so the view looks along negative z. Eye and centre
    // must differ, or there is no direction to normalise.
    for (int i = 0; i < 3; ++i) f[i] = l->eye[i] - l->center[i];
    Normalize(f);
    // The side keeps the length of the cross product; the inversion below accounts for it when
    // the up vector is not perpendicular to the forward direction.
    float side[3];
    float up2[3];
    // With the eye at (0, 0, 5), the centre at the origin and up along y, forward is (0, 0, 1),
    // side (1, 0, 0) and up2 (0, 1, 0). An up vector parallel to forward makes side zero and the
    // matrix below singular.
    Cross(l->up, f, side);
    Cross(f, side, up2);
    RuxMatrix4* inv = &l->inverse;
    RuxMatrix4ConstructIdentity(inv);
    // The columns are the viewer's axes and position in world coordinates, so this matrix leads
    // from the view to the world. The view matrix is its inverse, hence the order of the two.
    for (int row = 0; row < 3; ++row)
    {
        At(inv, row, 0) = side[row];
        At(inv, row, 1) = up2[row];
        At(inv, row, 2) = f[row];
        At(inv, row, 3) = l->eye[row];
    }
    RuxMatrix4Assign(&l->matrix, inv);
    RuxMatrix4Invert(&l->matrix);
}
}  // namespace

// Leaves all sixteen elements unset; they must be written before they are read.
RuxMatrix4* RuxMatrix4Construct(RuxMatrix4* matrix)
{
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructIdentity(RuxMatrix4* matrix)
{
    RuxMatrix4ConstructZero(matrix);
    matrix->m[0] = matrix->m[5] = matrix->m[10] = matrix->m[15] = 1.0f;
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructZero(RuxMatrix4* matrix)
{
    for (float& v : matrix->m) v = 0.0f;
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructFromArray(RuxMatrix4* matrix, const float* values)
{
    // Takes sixteen floats, column by column. They must not overlap the matrix, as memcpy does not
    // allow it.
    std::memcpy(matrix->m, values, sizeof matrix->m);
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructCopy(RuxMatrix4* matrix, const RuxMatrix4* other)
{
    return RuxMatrix4ConstructFromArray(matrix, other->m);
}

RuxMatrix4* RuxMatrix4Assign(RuxMatrix4* matrix, const RuxMatrix4* other)
{
    // Skips self-assignment, where memcpy would get the same memory as source and target.
    if (matrix != other)
        std::memcpy(matrix->m, other->m, sizeof matrix->m);
    return matrix;
}

void RuxMatrix4Destruct(RuxMatrix4*) {}

float* RuxMatrix4GetData(RuxMatrix4* matrix)
{
    return matrix->m;
}

const float* RuxMatrix4GetDataConst(const RuxMatrix4* matrix)
{
    return matrix->m;
}

RuxMatrix4* RuxMatrix4ConstructTranslation(RuxMatrix4* matrix, float x, float y, float z)
{
    RuxMatrix4ConstructIdentity(matrix);
    matrix->m[12] = x;
    matrix->m[13] = y;
    matrix->m[14] = z;
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructScale(RuxMatrix4* matrix, float x, float y, float z)
{
    RuxMatrix4ConstructIdentity(matrix);
    matrix->m[0] = x;
    matrix->m[5] = y;
    matrix->m[10] = z;
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructRotation(RuxMatrix4* matrix, float angle, float x, float y, float z)
{
    // The temporary normalises the axis, so the caller may pass one of any length but zero; its
    // inverse is dropped.
    RuxRotation rotation;
    RuxRotationConstruct(&rotation, angle, x, y, z);
    return RuxMatrix4ConstructCopy(matrix, &rotation.matrix);
}

RuxMatrix4* RuxMatrix4ConstructLookAt(RuxMatrix4* matrix, float eyeX, float eyeY, float eyeZ,
                                      float centerX, float centerY, float centerZ, float upX,
                                      float upY, float upZ)
{
    RuxLookAt lookAt;
    RuxLookAtConstruct(&lookAt, eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ);
    return RuxMatrix4ConstructCopy(matrix, &lookAt.matrix);
}

// Maps the box to -1..1 on each axis, with z = -nearValue going to -1 and z = -farValue to 1. For
// left 0 and right 640 the x scale is 0.003125 and the shift -1, so x = 640 lands on 1. The two
// bounds of each pair must differ.
RuxMatrix4* RuxMatrix4ConstructOrtho(RuxMatrix4* matrix, float left, float right, float bottom,
                                     float top, float nearValue, float farValue)
{
    RuxMatrix4ConstructIdentity(matrix);
    At(matrix, 0, 0) = 2.0f / (right - left);
    At(matrix, 1, 1) = 2.0f / (top - bottom);
    At(matrix, 2, 2) = -2.0f / (farValue - nearValue);
    matrix->m[12] = -(right + left) / (right - left);
    matrix->m[13] = -(top + bottom) / (top - bottom);
    matrix->m[14] = -(farValue + nearValue) / (farValue - nearValue);
    return matrix;
}

RuxMatrix4* RuxMatrix4ConstructFrustum(RuxMatrix4* matrix, float left, float right, float bottom,
                                       float top, float nearValue, float farValue)
{
    // Starts from zero, not identity, because element 15 has to be 0 for w to become exactly -z.
    RuxMatrix4ConstructZero(matrix);
    At(matrix, 0, 0) = 2.0f * nearValue / (right - left);
    At(matrix, 1, 1) = 2.0f * nearValue / (top - bottom);
    At(matrix, 0, 2) = (right + left) / (right - left);
    At(matrix, 1, 2) = (top + bottom) / (top - bottom);
    At(matrix, 2, 2) = -(farValue + nearValue) / (farValue - nearValue);
    At(matrix, 3, 2) = -1.0f;
    // With near 1 and far 3, element (2, 2) is -2 and this one -3: z = -1 gives -1 / 1 = -1, and z
    // = -3 gives 3 / 3 = 1 after the division by w.
    At(matrix, 2, 3) = -2.0f * farValue * nearValue / (farValue - nearValue);
    return matrix;
}

// Finds the turn, uniform scale and shift that take the first segment's ends to the second's. From
// (0,0)-(2,0) to (1,1)-(1,5), a is 0 and b is 2, so (2,0) goes to (1, 2 * 2 + 1) = (1, 5).
RuxMatrix4* RuxMatrix4ConstructSegmentMap(RuxMatrix4* matrix, float x1, float y1, float x2,
                                          float y2, float s1, float t1, float s2, float t2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float ds = s2 - s1;
    const float dt = t2 - t1;
    // This is the squared length. Dividing by it gives scale times cosine in a and scale times
    // sine in b without a root. The first segment's ends must differ, or it is 0.
    const float length = dx * dx + dy * dy;
    const float a = (ds * dx + dt * dy) / length;
    const float b = (dx * dt - ds * dy) / length;
    RuxMatrix4ConstructZero(matrix);
    At(matrix, 0, 0) = a;
    At(matrix, 1, 0) = b;
    At(matrix, 0, 1) = -b;
    At(matrix, 1, 1) = a;
    At(matrix, 2, 2) = 1.0f;
    At(matrix, 3, 3) = 1.0f;
    // The shift is solved from the first point: once turned and scaled, it must land on (s1, t1).
    matrix->m[12] = s1 - a * x1 + b * y1;
    matrix->m[13] = t1 - a * y1 - b * x1;
    return matrix;
}

void RuxMatrix4Multiply(const RuxMatrix4* a, const RuxMatrix4* b, RuxMatrix4* result)
{
    // The product is built aside, so the result may be one of the factors, as
    // RuxMatrix4MultiplyInPlace needs. With column vectors, b acts on a point first and a second.
    RuxMatrix4 product;
    for (int column = 0; column < 4; ++column)
    {
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += At(a, row, k) * At(b, k, column);
            At(&product, row, column) = sum;
        }
    }
    RuxMatrix4Assign(result, &product);
}

void RuxMatrix4MultiplyInPlace(RuxMatrix4* a, const RuxMatrix4* b)
{
    RuxMatrix4Multiply(a, b, a);
}

void RuxMatrix4Translate(RuxMatrix4* matrix, float x, float y, float z)
{
    // The same as multiplying by a translation on the right. Just column 3 changes and it is
    // computed from the other three, so no temporary is needed. Row 3 takes part so that
    // projection matrices come out right too.
    for (int row = 0; row < 4; ++row)
        At(matrix, row, 3) +=
            x * At(matrix, row, 0) + y * At(matrix, row, 1) + z * At(matrix, row, 2);
}

void RuxMatrix4Scale(RuxMatrix4* matrix, float x, float y, float z)
{
    for (int row = 0; row < 4; ++row)
    {
        At(matrix, row, 0) *= x;
        At(matrix, row, 1) *= y;
        At(matrix, row, 2) *= z;
    }
}

void RuxMatrix4Invert(RuxMatrix4* matrix)
{
    // Gauss-Jordan with partial pivoting: the row with the largest magnitude in the pivot column
    // (at or below the pivot) is exchanged into place. Adding rows below to a small pivot without
    // exchanging them, the other common scheme, cancels a negative pivot to about 0 for regular
    // matrices (a rotation by 135 degrees about z), which leaves the result far off or not finite.
    float w[4][4];
    // Every row operation on w is repeated on r. When w has been reduced to the identity, r, which
    // began as the identity, holds the inverse.
    float r[4][4];
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            w[row][column] = At(matrix, row, column);
            r[row][column] = row == column ? 1.0f : 0.0f;
        }
    }
    for (int p = 0; p < 4; ++p)
    {
        int best = p;
        for (int i = p + 1; i < 4; ++i)
            if (std::fabs(w[i][p]) > std::fabs(w[best][p]))
                best = i;
        if (best != p)
        {
            std::swap(w[best], w[p]);
            std::swap(r[best], r[p]);
        }
        // Kept in a variable because the first division turns w[p][p] into 1. The matrix must be
        // regular: in a singular one a pivot can be 0, and the result is then not finite, with
        // nothing reported.
        const float pivot = w[p][p];
        // In w the columns left of p are already 0 in this row and can be skipped; r has no such
        // zeros and needs all four.
        for (int column = p; column < 4; ++column) w[p][column] /= pivot;
        for (int column = 0; column < 4; ++column) r[p][column] /= pivot;
        for (int i = 0; i < 4; ++i)
        {
            if (i == p)
                continue;
            // Copied first, since the loop's first step clears w[i][p] while the later columns
            // still need the factor.
            const float f = w[i][p];
            for (int column = p; column < 4; ++column) w[i][column] -= f * w[p][column];
            for (int column = 0; column < 4; ++column) r[i][column] -= f * r[p][column];
        }
    }
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) At(matrix, row, column) = r[row][column];
}

void RuxMatrix4TransformPoint(const RuxMatrix4* matrix, const float* point, float* result)
{
    const float x = point[0];
    const float y = point[1];
    const float z = point[2];
    // For matrices whose last row is 0, 0, 0, 1 this is 1 and the division changes nothing. After
    // a frustum matrix it is -z, so a point with z = 0 has no finite result.
    const float w =
        At(matrix, 3, 0) * x + At(matrix, 3, 1) * y + At(matrix, 3, 2) * z + At(matrix, 3, 3);
    float out[3];
    for (int row = 0; row < 3; ++row)
        out[row] = (At(matrix, row, 0) * x + At(matrix, row, 1) * y + At(matrix, row, 2) * z +
                    At(matrix, row, 3)) /
                   w;
    // Written after everything has been read, so the result may be the same array as the point.
    result[0] = out[0];
    result[1] = out[1];
    result[2] = out[2];
}

RuxRotation* RuxRotationConstruct(RuxRotation* rotation, float angle, float x, float y, float z)
{
    float axis[3] = {x, y, z};
    Normalize(axis);
    rotation->x = axis[0];
    rotation->y = axis[1];
    rotation->z = axis[2];
    // The products depend on the axis alone and are kept, so a new angle costs one cosine, one
    // sine and a few multiplications.
    rotation->xx = axis[0] * axis[0];
    rotation->yy = axis[1] * axis[1];
    rotation->zz = axis[2] * axis[2];
    rotation->xy = axis[0] * axis[1];
    rotation->xz = axis[0] * axis[2];
    rotation->yz = axis[1] * axis[2];
    // Both matrices need their fourth row and column from here, because RotationUpdate fills just
    // the upper 3 x 3 part.
    RuxMatrix4ConstructIdentity(&rotation->matrix);
    RuxMatrix4ConstructIdentity(&rotation->inverse);
    RotationUpdate(rotation, angle);
    return rotation;
}

RuxRotation* RuxRotationConstructCopy(RuxRotation* rotation, const RuxRotation* other)
{
    *rotation = *other;
    return rotation;
}

RuxRotation* RuxRotationAssign(RuxRotation* rotation, const RuxRotation* other)
{
    *rotation = *other;
    return rotation;
}

void RuxRotationDestruct(RuxRotation*) {}

// The angle is absolute and replaces the former one: setting 30 twice leaves 30 degrees, not 60.
// The axis stays.
void RuxRotationSetAngle(RuxRotation* rotation, float angle)
{
    RotationUpdate(rotation, angle);
}

const RuxMatrix4* RuxRotationGetMatrix(const RuxRotation* rotation)
{
    return &rotation->matrix;
}

const RuxMatrix4* RuxRotationGetInverse(const RuxRotation* rotation)
{
    return &rotation->inverse;
}

RuxLookAt* RuxLookAtConstruct(RuxLookAt* lookAt, float eyeX, float eyeY, float eyeZ, float centerX,
                              float centerY, float centerZ, float upX, float upY, float upZ)
{
    lookAt->eye[0] = eyeX;
    lookAt->eye[1] = eyeY;
    lookAt->eye[2] = eyeZ;
    lookAt->center[0] = centerX;
    lookAt->center[1] = centerY;
    lookAt->center[2] = centerZ;
    // Comes last because it runs the update, which reads eye and centre as well.
    RuxLookAtSetUp(lookAt, upX, upY, upZ);
    return lookAt;
}

RuxLookAt* RuxLookAtConstructCopy(RuxLookAt* lookAt, const RuxLookAt* other)
{
    *lookAt = *other;
    return lookAt;
}

RuxLookAt* RuxLookAtAssign(RuxLookAt* lookAt, const RuxLookAt* other)
{
    *lookAt = *other;
    return lookAt;
}

void RuxLookAtDestruct(RuxLookAt*) {}

void RuxLookAtSetEye(RuxLookAt* lookAt, float x, float y, float z)
{
    lookAt->eye[0] = x;
    lookAt->eye[1] = y;
    lookAt->eye[2] = z;
    // Rebuilds everything from eye, centre and up, so nothing carries over from the former state.
    // If moving the eye alone makes it meet the centre for a moment, the matrices are not finite
    // until the next setter parts them.
    LookAtUpdate(lookAt);
}

void RuxLookAtSetCenter(RuxLookAt* lookAt, float x, float y, float z)
{
    lookAt->center[0] = x;
    lookAt->center[1] = y;
    lookAt->center[2] = z;
    LookAtUpdate(lookAt);
}

void RuxLookAtSetUp(RuxLookAt* lookAt, float x, float y, float z)
{
    lookAt->up[0] = x;
    lookAt->up[1] = y;
    lookAt->up[2] = z;
    // The stored up vector has length 1 whatever the caller passes, so the eye and centre setters
    // can use it as it is. It must not be zero.
    Normalize(lookAt->up);
    LookAtUpdate(lookAt);
}

const RuxMatrix4* RuxLookAtGetMatrix(const RuxLookAt* lookAt)
{
    return &lookAt->matrix;
}

const RuxMatrix4* RuxLookAtGetInverse(const RuxLookAt* lookAt)
{
    // Leads from view to world coordinates; its fourth column is the eye position.
    return &lookAt->inverse;
}
