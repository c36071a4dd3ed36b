#pragma once
// RuxSceneShape: 2-D geometry the scene items draw with, in the shape's own coordinates. Bind
// makes its vertices the renderer's current geometry, fill draws the inside, outline (when the
// shape has one) its frame, contains tests a point. The rectangle keeps its eight vertices in the
// record; polygons and meshes copy theirs from the allocator.
//
// Threads: a shape is drawn on the drawing thread while its item's mutex is held; contains may run
// on any thread (it only reads).

#include <cstdint>

#include "RuxAllocator.h"

struct RuxScene;
struct RuxSceneShape;

struct RuxSceneShapeOps
{
    void (*bind)(RuxSceneShape* shape, RuxScene* scene);
    void (*unbind)(RuxSceneShape* shape, RuxScene* scene);
    void (*fill)(RuxSceneShape* shape, RuxScene* scene);
    void (*outline)(RuxSceneShape* shape, RuxScene* scene);            // may be null
    bool (*contains)(const RuxSceneShape* shape, double x, double y);  // may be null
};

struct RuxSceneShape
{
    const RuxSceneShapeOps* ops;
};

struct RuxSceneRectangle
{
    RuxSceneShape shape;
    float vertices[16];  // outer corners, then the inner corners at the border width
};

struct RuxScenePolygon
{
    RuxSceneShape shape;
    float* points;  // 2 per vertex
    uint32_t count;
    RuxAllocator* allocator;
};

struct RuxSceneMesh
{
    RuxSceneShape shape;
    float* vertices;  // 2 per vertex
    uint32_t vertexCount;
    uint16_t* indices;
    uint32_t* firsts;  // per polygon: its first index
    uint32_t* counts;  // per polygon: its vertex count
    uint32_t polygonCount;
    uint32_t indexCount;
    RuxAllocator* allocator;
};

RuxSceneShape* RuxSceneShapeConstruct(RuxSceneShape* shape, const RuxSceneShapeOps* ops);
void RuxSceneShapeDestruct(RuxSceneShape* shape);
void RuxSceneShapeBind(RuxSceneShape* shape, RuxScene* scene);
void RuxSceneShapeUnbind(RuxSceneShape* shape, RuxScene* scene);
void RuxSceneShapeFill(RuxSceneShape* shape, RuxScene* scene);
// Skipped for a shape without an outline.
void RuxSceneShapeOutline(RuxSceneShape* shape, RuxScene* scene);
bool RuxSceneShapeHasContains(const RuxSceneShape* shape);
// False for a shape without a contains test.
bool RuxSceneShapeContains(const RuxSceneShape* shape, double x, double y);

// width x height with a frame of borderWidth inside it as its outline; no contains test.
RuxSceneRectangle* RuxSceneRectangleConstruct(RuxSceneRectangle* rectangle, double width,
                                              double height, double borderWidth);
// points: 2 x count doubles, counter-clockwise for the contains test. Null when memory runs out.
RuxScenePolygon* RuxScenePolygonConstruct(RuxScenePolygon* polygon, const double* points,
                                          uint32_t count, RuxAllocator* allocator);
void RuxScenePolygonDestruct(RuxScenePolygon* polygon);
// indices: vertex indices of polygonCount polygons, counts[i] each or 3 each when counts is null;
// vertices: 2 doubles for every vertex up to the largest index. Null when memory runs out or an
// index does not fit in 16 bits.
RuxSceneMesh* RuxSceneMeshConstruct(RuxSceneMesh* mesh, const double* vertices,
                                    const uint32_t* indices, const uint32_t* counts,
                                    uint32_t polygonCount, RuxAllocator* allocator);
void RuxSceneMeshDestruct(RuxSceneMesh* mesh);
// The convex-polygon test: points on an edge count as inside.
bool RuxSceneConvexPolygonContains_(const float* points, const uint16_t* indices, uint32_t count,
                                    double x, double y);
