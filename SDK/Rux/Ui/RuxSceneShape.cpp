#include "RuxSceneShape.h"

#include <GL/gl.h>

#include <cstring>

#include "RuxScene.h"
#include "RuxSceneImpl.h"

RuxSceneShape* RuxSceneShapeConstruct(RuxSceneShape* shape, const RuxSceneShapeOps* ops)
{
    shape->ops = ops;
    return shape;
}

void RuxSceneShapeDestruct(RuxSceneShape*) {}

void RuxSceneShapeBind(RuxSceneShape* shape, RuxScene* scene)
{
    shape->ops->bind(shape, scene);
}

void RuxSceneShapeUnbind(RuxSceneShape* shape, RuxScene* scene)
{
    shape->ops->unbind(shape, scene);
}

void RuxSceneShapeFill(RuxSceneShape* shape, RuxScene* scene)
{
    shape->ops->fill(shape, scene);
}

void RuxSceneShapeOutline(RuxSceneShape* shape, RuxScene* scene)
{
    if (shape->ops->outline)
        shape->ops->outline(shape, scene);
}

bool RuxSceneShapeHasContains(const RuxSceneShape* shape)
{
    return shape->ops->contains != nullptr;
}

bool RuxSceneShapeContains(const RuxSceneShape* shape, double x, double y)
{
    return shape->ops->contains && shape->ops->contains(shape, x, y);
}

bool RuxSceneConvexPolygonContains_(const float* points, const uint16_t* indices, uint32_t count,
                                    double x, double y)
{
    if (count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t a = indices ? indices[i] : i;
        const uint32_t b = indices ? indices[(i + 1) % count] : (i + 1) % count;
        const double ax = points[2 * a], ay = points[2 * a + 1];
        const double bx = points[2 * b], by = points[2 * b + 1];
        if ((x - ax) * (by - ay) > (y - ay) * (bx - ax))
            return false;
    }
    return true;
}

namespace
{
void Unbind(RuxSceneShape*, RuxScene* scene)
{
    RuxSceneImplUnsetVertices(RuxSceneGetImpl(scene));
}

// ---- Rectangle ----
void RectangleBind(RuxSceneShape* shape, RuxScene* scene)
{
    auto* r = reinterpret_cast<RuxSceneRectangle*>(shape);
    RuxSceneImplSetVertices(RuxSceneGetImpl(scene), r->vertices, sizeof r->vertices);
}

void RectangleFill(RuxSceneShape*, RuxScene*)
{
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void RectangleOutline(RuxSceneShape*, RuxScene*)
{
    static const GLushort kFrame[10] = {4, 0, 5, 1, 6, 2, 7, 3, 4, 0};
    glDrawElements(GL_TRIANGLE_STRIP, 10, GL_UNSIGNED_SHORT, kFrame);
}

const RuxSceneShapeOps kRectangleOps = {RectangleBind, Unbind, RectangleFill, RectangleOutline,
                                        nullptr};

// ---- Polygon ----
void PolygonBind(RuxSceneShape* shape, RuxScene* scene)
{
    auto* p = reinterpret_cast<RuxScenePolygon*>(shape);
    RuxSceneImplSetVertices(RuxSceneGetImpl(scene), p->points, sizeof(float) * 2 * p->count);
}

void PolygonFill(RuxSceneShape* shape, RuxScene*)
{
    glDrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(reinterpret_cast<RuxScenePolygon*>(shape)->count));
}

bool PolygonContains(const RuxSceneShape* shape, double x, double y)
{
    auto* p = reinterpret_cast<const RuxScenePolygon*>(shape);
    return RuxSceneConvexPolygonContains_(p->points, nullptr, p->count, x, y);
}

const RuxSceneShapeOps kPolygonOps = {PolygonBind, Unbind, PolygonFill, nullptr, PolygonContains};

// ---- Mesh ----
void MeshBind(RuxSceneShape* shape, RuxScene* scene)
{
    auto* m = reinterpret_cast<RuxSceneMesh*>(shape);
    RuxSceneImplSetVertices(RuxSceneGetImpl(scene), m->vertices,
                            sizeof(float) * 2 * m->vertexCount);
}

void MeshFill(RuxSceneShape* shape, RuxScene*)
{
    auto* m = reinterpret_cast<RuxSceneMesh*>(shape);
    for (uint32_t i = 0; i < m->polygonCount; ++i)
        glDrawElements(GL_TRIANGLE_FAN, GLsizei(m->counts[i]), GL_UNSIGNED_SHORT,
                       m->indices + m->firsts[i]);
}

bool MeshContains(const RuxSceneShape* shape, double x, double y)
{
    auto* m = reinterpret_cast<const RuxSceneMesh*>(shape);
    for (uint32_t i = 0; i < m->polygonCount; ++i)
        if (RuxSceneConvexPolygonContains_(m->vertices, m->indices + m->firsts[i], m->counts[i], x,
                                           y))
            return true;
    return false;
}

const RuxSceneShapeOps kMeshOps = {MeshBind, Unbind, MeshFill, nullptr, MeshContains};
}  // namespace

RuxSceneRectangle* RuxSceneRectangleConstruct(RuxSceneRectangle* rectangle, double width,
                                              double height, double borderWidth)
{
    RuxSceneShapeConstruct(&rectangle->shape, &kRectangleOps);
    const float w = float(width), h = float(height), c = float(borderWidth);
    const float v[16] = {0, 0, w, 0, w, h, 0, h, c, c, w - c, c, w - c, h - c, c, h - c};
    std::memcpy(rectangle->vertices, v, sizeof v);
    return rectangle;
}

RuxScenePolygon* RuxScenePolygonConstruct(RuxScenePolygon* polygon, const double* points,
                                          uint32_t count, RuxAllocator* allocator)
{
    polygon->points = nullptr;
    polygon->count = count;
    polygon->allocator = allocator;
    if (!RuxAllocateArray(allocator, &polygon->points, size_t(count) * 2))
        return nullptr;
    for (size_t i = 0; i < size_t(count) * 2; ++i) polygon->points[i] = float(points[i]);
    RuxSceneShapeConstruct(&polygon->shape, &kPolygonOps);
    return polygon;
}

void RuxScenePolygonDestruct(RuxScenePolygon* polygon)
{
    RuxFreeArray(polygon->allocator, &polygon->points, size_t(polygon->count) * 2);
}

namespace
{
void FreeMesh(RuxSceneMesh* m)
{
    RuxFreeArray(m->allocator, &m->vertices, size_t(m->vertexCount) * 2);
    RuxFreeArray(m->allocator, &m->indices, m->indexCount);
    RuxFreeArray(m->allocator, &m->firsts, m->polygonCount);
    RuxFreeArray(m->allocator, &m->counts, m->polygonCount);
}
}  // namespace

RuxSceneMesh* RuxSceneMeshConstruct(RuxSceneMesh* mesh, const double* vertices,
                                    const uint32_t* indices, const uint32_t* counts,
                                    uint32_t polygonCount, RuxAllocator* allocator)
{
    mesh->vertices = nullptr;
    mesh->indices = nullptr;
    mesh->firsts = nullptr;
    mesh->counts = nullptr;
    mesh->allocator = allocator;
    mesh->polygonCount = polygonCount;
    size_t indexCount = 0;
    for (uint32_t i = 0; i < polygonCount; ++i) indexCount += counts ? counts[i] : 3;
    uint32_t largest = 0;
    for (size_t i = 0; i < indexCount; ++i)
    {
        if (indices[i] > 0xFFFF)
            return nullptr;
        largest = indices[i] > largest ? indices[i] : largest;
    }
    mesh->indexCount = uint32_t(indexCount);
    mesh->vertexCount = indexCount == 0 ? 0 : largest + 1;
    if (!RuxAllocateArray(allocator, &mesh->vertices, size_t(mesh->vertexCount) * 2) ||
        !RuxAllocateArray(allocator, &mesh->indices, indexCount) ||
        !RuxAllocateArray(allocator, &mesh->firsts, polygonCount) ||
        !RuxAllocateArray(allocator, &mesh->counts, polygonCount))
    {
        FreeMesh(mesh);
        return nullptr;
    }
    for (size_t i = 0; i < size_t(mesh->vertexCount) * 2; ++i)
        mesh->vertices[i] = float(vertices[i]);
    for (size_t i = 0; i < indexCount; ++i) mesh->indices[i] = uint16_t(indices[i]);
    uint32_t first = 0;
    for (uint32_t i = 0; i < polygonCount; ++i)
    {
        mesh->firsts[i] = first;
        mesh->counts[i] = counts ? counts[i] : 3;
        first += mesh->counts[i];
    }
    RuxSceneShapeConstruct(&mesh->shape, &kMeshOps);
    return mesh;
}

void RuxSceneMeshDestruct(RuxSceneMesh* mesh)
{
    FreeMesh(mesh);
}
