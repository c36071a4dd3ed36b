#pragma once
// Rendering math of the OpenGL renderer and scene: a 4 x 4 float matrix in OpenGL's column-major
// order (element (row r, column c) at index c * 4 + r, the translation at 12, 13, 14), handed to
// OpenGL unchanged; a rotation and a viewing (look-at) transform that keep their inverses.
// All three are plain value types; single precision throughout.

struct RuxMatrix4
{
    float m[16];
};

RuxMatrix4* RuxMatrix4Construct(RuxMatrix4* matrix);  // elements left unset
RuxMatrix4* RuxMatrix4ConstructIdentity(RuxMatrix4* matrix);
RuxMatrix4* RuxMatrix4ConstructZero(RuxMatrix4* matrix);
RuxMatrix4* RuxMatrix4ConstructFromArray(RuxMatrix4* matrix, const float* values);
RuxMatrix4* RuxMatrix4ConstructCopy(RuxMatrix4* matrix, const RuxMatrix4* other);
RuxMatrix4* RuxMatrix4Assign(RuxMatrix4* matrix, const RuxMatrix4* other);
void RuxMatrix4Destruct(RuxMatrix4* matrix);
float* RuxMatrix4GetData(RuxMatrix4* matrix);
const float* RuxMatrix4GetDataConst(const RuxMatrix4* matrix);

RuxMatrix4* RuxMatrix4ConstructTranslation(RuxMatrix4* matrix, float x, float y, float z);
RuxMatrix4* RuxMatrix4ConstructScale(RuxMatrix4* matrix, float x, float y, float z);
// The matrix of glRotatef (angle in degrees; the axis is normalised, a zero axis is not caught).
RuxMatrix4* RuxMatrix4ConstructRotation(RuxMatrix4* matrix, float angle, float x, float y, float z);
RuxMatrix4* RuxMatrix4ConstructLookAt(RuxMatrix4* matrix, float eyeX, float eyeY, float eyeZ,
                                      float centerX, float centerY, float centerZ, float upX,
                                      float upY, float upZ);
RuxMatrix4* RuxMatrix4ConstructOrtho(RuxMatrix4* matrix, float left, float right, float bottom,
                                     float top, float nearValue, float farValue);
RuxMatrix4* RuxMatrix4ConstructFrustum(RuxMatrix4* matrix, float left, float right, float bottom,
                                       float top, float nearValue, float farValue);
// The 2-D similarity (rotation, uniform scale, translation; z unchanged) mapping (x1, y1) to
// (s1, t1) and (x2, y2) to (s2, t2).
RuxMatrix4* RuxMatrix4ConstructSegmentMap(RuxMatrix4* matrix, float x1, float y1, float x2,
                                          float y2, float s1, float t1, float s2, float t2);

// result = a x b; result may be a or b.
void RuxMatrix4Multiply(const RuxMatrix4* a, const RuxMatrix4* b, RuxMatrix4* result);
void RuxMatrix4MultiplyInPlace(RuxMatrix4* a, const RuxMatrix4* b);  // a = a x b
void RuxMatrix4Translate(RuxMatrix4* matrix, float x, float y, float z);
void RuxMatrix4Scale(RuxMatrix4* matrix, float x, float y, float z);
// In place, Gauss-Jordan with row exchanges; a singular matrix gives non-finite elements.
void RuxMatrix4Invert(RuxMatrix4* matrix);
// point (3 floats) through the matrix, divided by w (a w of 0 is not caught); result 3 floats.
void RuxMatrix4TransformPoint(const RuxMatrix4* matrix, const float* point, float* result);

struct RuxRotation
{
    RuxMatrix4 matrix;
    RuxMatrix4 inverse;
    float x, y, z;  // unit axis
    float xx, yy, zz, xy, xz, yz;
};

RuxRotation* RuxRotationConstruct(RuxRotation* rotation, float angle, float x, float y, float z);
RuxRotation* RuxRotationConstructCopy(RuxRotation* rotation, const RuxRotation* other);
RuxRotation* RuxRotationAssign(RuxRotation* rotation, const RuxRotation* other);
void RuxRotationDestruct(RuxRotation* rotation);
void RuxRotationSetAngle(RuxRotation* rotation, float angle);
const RuxMatrix4* RuxRotationGetMatrix(const RuxRotation* rotation);
const RuxMatrix4* RuxRotationGetInverse(const RuxRotation* rotation);

struct RuxLookAt
{
    RuxMatrix4 matrix;   // world to camera
    RuxMatrix4 inverse;  // camera to world
    float eye[3];
    float center[3];
    float up[3];       // unit
    float forward[3];  // unit, from the centre towards the eye
};

RuxLookAt* RuxLookAtConstruct(RuxLookAt* lookAt, float eyeX, float eyeY, float eyeZ, float centerX,
                              float centerY, float centerZ, float upX, float upY, float upZ);
RuxLookAt* RuxLookAtConstructCopy(RuxLookAt* lookAt, const RuxLookAt* other);
RuxLookAt* RuxLookAtAssign(RuxLookAt* lookAt, const RuxLookAt* other);
void RuxLookAtDestruct(RuxLookAt* lookAt);
void RuxLookAtSetEye(RuxLookAt* lookAt, float x, float y, float z);
void RuxLookAtSetCenter(RuxLookAt* lookAt, float x, float y, float z);
void RuxLookAtSetUp(RuxLookAt* lookAt, float x, float y, float z);
const RuxMatrix4* RuxLookAtGetMatrix(const RuxLookAt* lookAt);
const RuxMatrix4* RuxLookAtGetInverse(const RuxLookAt* lookAt);
