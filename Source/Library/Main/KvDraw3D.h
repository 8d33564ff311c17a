// Korvan: the drawing front end's 3D state: the camera and the projection,
// the loads of the world, view, projection and viewport matrices and of the
// 2D transform, the view-plane tests and the conversions between world and
// screen, the lights and the material, and the graphics options and device
// limits. Each operation taking doubles (name ending in D) has a float form
// that widens its arguments (getters narrow their results). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvVectorMath.h"
#include "d3d9.h"  // D3DLIGHT9, D3DMATERIAL9

// ---------------------------------------------------------------------------
// Camera and projection (KvDrawCamera.cpp)
//
// Every placement ends in LoadViewMatrixD, every projection change in the
// projection rebuild, every centre change in LoadViewportMatrixD. Results 0.

int SetCameraByAnglesD(Vector3D eye, double vertical, double horizontal, double twist);
int SetCameraByAngles(Vector3F eye, float vertical, float horizontal, float twist);
// The up vector is made perpendicular to the view. An eye equal to the
// target, or an up vector that is zero or along the view, leaves the camera
// and the view as they were and gives -1.
int SetCameraLookAtD(Vector3D eye, Vector3D target, Vector3D up);
int SetCameraLookAt(Vector3F eye, Vector3F target, Vector3F up);
int SetCameraLookAtUpYD(Vector3D eye, Vector3D target);
int SetCameraLookAtUpY(Vector3F eye, Vector3F target);
// Loads the view; eye, target, up and the angles keep their values.
int LoadCameraViewMatrixD(const Matrix4D* view);
int LoadCameraViewMatrix(const Matrix4F* view);
int SetCameraClipRangeD(double nearZ, double farZ);
int SetCameraClipRange(float nearZ, float farZ);
// The full vertical angle of the perspective projection, in radians (pi/3 at
// start); switches the projection to perspective.
int SetCameraFieldOfViewD(double fieldOfView);
int SetCameraFieldOfView(float fieldOfView);
int SetCameraProjectionMatrixD(const Matrix4D* projection);
int SetCameraProjectionMatrix(const Matrix4F* projection);
// The screen point onto which the camera's axis projects.
int SetCameraCenterD(double x, double y);
int SetCameraCenter(float x, float y);
// Derives the three camera angles from the current view matrix.
int Camera_UpdateAnglesFromView();

Vector3D GetCameraEyeD();
Vector3F GetCameraEye();
Vector3D GetCameraTargetPointD();
Vector3F GetCameraTargetPoint();
Vector3D GetCameraUpD();
Vector3F GetCameraUp();
Vector3D GetCameraDownD();
Vector3F GetCameraDown();
Vector3D GetCameraForwardD();
Vector3F GetCameraForward();
Vector3D GetCameraRightD();
Vector3F GetCameraRight();
Vector3D GetCameraLeftD();
Vector3F GetCameraLeft();
double GetCameraNearPlaneD();
float GetCameraNearPlane();
double GetCameraFarPlaneD();
float GetCameraFarPlane();
double GetCameraFieldOfViewD();
float GetCameraFieldOfView();
double GetCameraOrthoSizeD();
float GetCameraOrthoSize();
// Writes to the outputs that are not null. 0.
int GetCameraCenterD(double* x, double* y);
int GetCameraCenter(float* x, float* y);
Matrix4D GetCameraViewD();
Matrix4F GetCameraView();
Matrix4D GetCameraProjectionD();
Matrix4F GetCameraProjection();
Matrix4D GetCameraViewportD();
Matrix4F GetCameraViewport();

// ---------------------------------------------------------------------------
// Transforms, view planes and conversions (KvDrawTransform.cpp)

// Each load flushes pending drawing first and recomputes the derived
// matrices and view planes; a device gets the matrix. 0.
int LoadWorldMatrixD(const Matrix4D* world);
int LoadWorldMatrix(const Matrix4F* world);
int LoadViewMatrixD(const Matrix4D* view);
int LoadViewMatrix(const Matrix4F* view);
int LoadViewportMatrixD(const Matrix4D* viewport);
int LoadViewportMatrix(const Matrix4F* viewport);
// The same operation as SetCameraProjectionMatrixD.
int LoadProjectionMatrixD(const Matrix4D* projection);
int LoadProjectionMatrix(const Matrix4F* projection);
// The 2D transform applies to 2D drawing until cleared.
int Load2DTransformD(const Matrix4D* transform);
int Load2DTransform(const Matrix4F* transform);
int Clear2DTransform();
// Identity world, a viewport on the target's centre, a camera at the
// target's centre, a perspective of 60 degrees. Leaves the stored camera.
int ApplyDefaultTransforms();

Matrix4D GetWorldMatrixD();
Matrix4F GetWorldMatrix();
Matrix4D GetViewMatrixD();
Matrix4F GetViewMatrix();
Matrix4D GetProjectionMatrixD();
Matrix4F GetProjectionMatrix();
Matrix4D GetViewportMatrixD();
Matrix4F GetViewportMatrix();
Matrix4D GetDrawAreaViewportMatrixD();
Matrix4F GetDrawAreaViewportMatrix();

// 1 when the point is outside a view plane (left, right, bottom, top, near,
// far); with an empty draw area everything is inside.
int IsPointOutsideViewD(Vector3D point);
int IsPointOutsideView(Vector3F point);
// Bit 0 left, 1 right, 2 bottom, 3 top, 4 near, 5 far: outside that plane.
int GetViewClipFlagsD(Vector3D point);
int GetViewClipFlags(Vector3F point);
// 1 when the axis-aligned box between the corners lies wholly outside one
// view plane; a box across two planes counts as visible.
int IsBoxOutsideViewD(Vector3D corner1, Vector3D corner2);
int IsBoxOutsideView(Vector3F corner1, Vector3F corner2);
// The same test on any eight points.
int Camera_IsBoxCulledD(const Vector3D* points);
int Camera_IsBoxCulled(const Vector3F* points);

// Screen (x, y, depth 0 at near to 1 at far) to world; (-1, -1, -1) when the
// matrices have no inverse.
Vector3D ScreenToWorldD(Vector3D screen);
Vector3F ScreenToWorld(Vector3F screen);
// The depth is linear in view depth between near (0) and far (1).
Vector3D ScreenToWorldLinearDepthD(Vector3D screen);
Vector3F ScreenToWorldLinearDepth(Vector3F screen);
Vector3D WorldToScreenD(Vector3D world);
Vector3F WorldToScreen(Vector3F world);
// (x, y, z, w) after the combined matrix, not divided.
Vector4D WorldToScreenWithWD(Vector3D world);
Vector4F WorldToScreenWithW(Vector3F world);
Vector3D WorldToViewD(Vector3D world);
Vector3F WorldToView(Vector3F world);
// 0 with the screen x and y written to the outputs that are not null; -1
// for a null point or a point behind the camera (outputs untouched).
int GetProjectedPositionD(const Vector3D* world, double* x, double* y);
int GetProjectedPosition(const Vector3F* world, float* x, float* y);
// The screen width of a camera-facing line of that world width at the point.
double GetBillboardScreenWidthD(Vector3D position, double width);
float GetBillboardScreenWidth(Vector3F position, float width);
// Moves the origin of 3D drawing to origin (the view folded into the world);
// the caller draws relative to it and then loads save[0] as world and save[1]
// as view.
void Graphics_BeginLocalOrigin3D(Matrix4D* save, Vector3D origin);

// ---------------------------------------------------------------------------
// Lights and material (KvDrawLight.cpp)
//
// Light handles are of kind 11, kept in the graphics core's own table of
// 4,096 slots. Handle calls give -1 for an invalid handle; the Default forms
// act on the default light made when the draw settings are set up.

constexpr int KV_HANDLE_KIND_LIGHT = 11;
constexpr int KV_LIGHT_POINT = 1, KV_LIGHT_SPOT = 2, KV_LIGHT_DIRECTIONAL = 3;

struct LightHandleData {
  int32_t check;   // the handle's check bits
  int32_t handle;
  D3DLIGHT9 light;  // handed to the device in this layout
  int32_t deviceSlot;  // -1: none
  int32_t enabled;
  int32_t changed;
  int32_t shadowMapExcluded[3];
};

struct LightColor {
  float r, g, b, a;
};

// Handle, or -1 (a full table or a failed allocation, with a log line).
int CreateDirectionalLight(Vector3F direction);
int CreatePointLight(Vector3F position, float range, float attenuation0, float attenuation1, float attenuation2);
int CreateSpotLight(Vector3F position, Vector3F direction, float outerAngle, float innerAngle, float range,
                    float attenuation0, float attenuation1, float attenuation2);
int DeleteLight(int light);
// Every light but the default light. 0.
int DeleteAllLights();
int Graphics_AddLight();

int SetDefaultLightToDirectional(Vector3F direction);
int SetDefaultLightToPoint(Vector3F position, float range, float attenuation0, float attenuation1,
                           float attenuation2);
int SetDefaultLightToSpot(Vector3F position, Vector3F direction, float outerAngle, float innerAngle, float range,
                          float attenuation0, float attenuation1, float attenuation2);
int SetLightKind(int light, int type);
// Colours keep red, green and blue; alpha is stored as 0.
int SetLightDiffuse(int light, LightColor color);
int SetDefaultLightDiffuse(LightColor color);
int SetLightSpecular(int light, LightColor color);
int SetDefaultLightSpecular(LightColor color);
int SetLightAmbient(int light, LightColor color);
int SetDefaultLightAmbient(LightColor color);
int SetLightAim(int light, Vector3F direction);
int SetDefaultLightAim(Vector3F direction);
int SetLightLocation(int light, Vector3F position);
int SetDefaultLightLocation(Vector3F position);
int SetLightRange(int light, float range, float attenuation0, float attenuation1, float attenuation2);
int SetDefaultLightRange(float range, float attenuation0, float attenuation1, float attenuation2);
int SetLightConeAngles(int light, float outerAngle, float innerAngle);
int SetDefaultLightConeAngles(float outerAngle, float innerAngle);
int SetLightEnabled(int light, int enable);
int SetDefaultLightEnabled(int enable);
int SetLightShadowMapUse(int light, int shadowMap, int use);
int SetDefaultLightShadowMapUse(int shadowMap, int use);

int GetLightKind(int light);
int GetDefaultLightKind();
int GetLightEnabled(int light);
int GetDefaultLightEnabled();
// (-1, -1, -1, -1) or (-1, -1, -1) for an invalid handle.
LightColor GetLightDiffuse(int light);
LightColor GetDefaultLightDiffuse();
LightColor GetLightSpecular(int light);
LightColor GetDefaultLightSpecular();
LightColor GetLightAmbient(int light);
LightColor GetDefaultLightAmbient();
Vector3F GetLightLocation(int light);
Vector3F GetDefaultLightLocation();
Vector3F GetLightAim(int light);
Vector3F GetDefaultLightAim();
int GetLightRange(int light, float* range, float* attenuation0, float* attenuation1, float* attenuation2);
int GetDefaultLightRange(float* range, float* attenuation0, float* attenuation1, float* attenuation2);
int GetLightConeAngles(int light, float* outerAngle, float* innerAngle);
int GetDefaultLightConeAngles(float* outerAngle, float* innerAngle);
int GetEnabledLightCount();
// The handle of the light in device slot index, or -1.
int GetEnabledLight(int index);

int EnableLighting(int enable);
int SetGlobalAmbient(LightColor color);
// The material of lit vertex arrays (DrawLitTriangles3D and kin): their
// ambient and emissive colours, and their diffuse and specular colours when
// the vertex colours are not used (the two calls below). The default is
// diffuse and specular 0.8, ambient and emissive 0, power 20: with ambient 0
// the ambient light (SetGlobalAmbient, the lights' ambient) adds nothing.
int SetMaterial(const D3DMATERIAL9* material);
// 1 (the default): the vertices' diffuse or specular colour; 0: the
// material's.
int SetMaterialUseVertexDiffuse(int use);
int SetMaterialUseVertexSpecular(int use);
// Gives the enabled lights device slots (directional, then spot, then point
// lights, each in table order) and sends the lights whose slot or values
// changed. 0.
int Graphics_ApplyLights();

// ---------------------------------------------------------------------------
// Graphics options and device limits (KvDrawOptions.cpp). Setters return 0.

int SetResetGraphicsOnModeChange(int flag);
int SetDivideSizeCheck(int flag);
// 0 for 0, else the smallest power of two at least size (1 below 1, at most
// 2^30).
int SetTextureSizeCap(int size);
int SetBlendParamAsAlpha(int flag);
int SetGraphCreateOptionA(int value);
int SetGraphCreateOptionB(int flag);
int SetD3D9ShaderUse(int flag);
int SetIntegerQuadPath(int flag);
int SetExtraLightShaders(int flag);
int GetAnisotropyLimit();
int GetTextureSizeLimit(int* width, int* height);
int GetPrimitiveCountLimit();
int GetVertexIndexLimit();
// Release ranges of the user's vertex-shader constants (256 float, 16 int,
// 16 bool). 0, or -1 for a negative start or count or a range past the end;
// 0 without shader support.
int ClearUserVertexFloatConstants(int start, int count);
int ClearUserVertexIntConstants(int start, int count);
int ClearUserVertexBoolConstants(int start, int count);

// ---------------------------------------------------------------------------
// 3D vertex formats. Colours are four bytes blue, green, red, alpha (one
// little-endian word 0xAARRGGBB).

// An unlit coloured vertex (24 bytes).
struct ColorVertex3D {
  Vector3F position;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(ColorVertex3D) == 24, "unlit 3D vertices are 24 bytes");

// A vertex lit by the lights and the material (48 bytes); su, sv are the
// second texture coordinate pair.
struct LitVertex {
  Vector3F position;
  Vector3F normal;
  uint32_t diffuse;
  uint32_t specular;
  float u, v, su, sv;
};
static_assert(sizeof(LitVertex) == 48, "lit vertices are 48 bytes");

// The vertex of the user shaders' 2D drawing (DrawVertices2DToShader and its
// family; 40 bytes): a screen position in pixels of the draw target with its
// depth and reciprocal w, the two colours (bytes blue, green, red, alpha) and
// two texture coordinate pairs. The vertex shader reads them as POSITION0
// (x, y, z, rhw), COLOR0, COLOR1, TEXCOORD0 and TEXCOORD1.
struct ShaderVertex2D {
  float x, y, z, rhw;
  uint32_t diffuse;
  uint32_t specular;
  float u, v, su, sv;
};
static_assert(sizeof(ShaderVertex2D) == 40 && offsetof(ShaderVertex2D, diffuse) == 16 &&
                  offsetof(ShaderVertex2D, specular) == 20 && offsetof(ShaderVertex2D, u) == 24 &&
                  offsetof(ShaderVertex2D, su) == 32,
              "2D shader vertices are 40 bytes: x, y, z, rhw, diffuse, specular, u, v, su, sv");

// The vertex of the user shaders' 3D drawing (88 bytes).
struct ShaderVertex3D {
  Vector3F position;
  float position2[4];
  Vector3F normal;
  Vector3F tangent;
  Vector3F binormal;
  uint32_t diffuse;
  uint32_t specular;
  float u, v, su, sv;
};
static_assert(sizeof(ShaderVertex3D) == 88, "3D shader vertices are 88 bytes");

// One box of DrawBoxShapeSet3D: two opposite corners and the two colours
// that go into its vertices unchanged.
struct BoxShapeData {
  Vector3F corner1, corner2;
  uint32_t diffuse, specular;
};
static_assert(sizeof(BoxShapeData) == 32, "box records are 32 bytes");

struct VertexBufferHandleData;
struct IndexBufferHandleData;

// ---------------------------------------------------------------------------
// 3D polygons, primitives and buffer draws (KvDraw3DPrimitive.cpp)
//
// Drawn only by a graphics device: without one (or with a graph that has no
// device texture) they draw nothing and return 0. graph is a "Graph" handle
// or KV_PRIMITIVE_NO_GRAPH for no texture; primitive kinds
// (KV_PRIMITIVE_TRIANGLE_LIST and kin) as the 2D calls'. KvDrawShape.h
// declares both. The lists scale every vertex colour by the draw bright and
// (alpha) the blend parameter into a copy; buffers are drawn as they are.
// -1 for an invalid graph, vertex buffer or index buffer, a negative count, a
// count whose byte size overflows, or a failed allocation; otherwise the
// device's result.

int DrawSimpleVertices3D(const ColorVertex3D* vertices, int vertexCount, int primitive, int graph, int transparent);
int DrawSimpleTriangles3D(const ColorVertex3D* vertices, int polygonCount, int graph, int transparent);
int DrawSimpleTriangleList3D(const ColorVertex3D* vertices, int polygonCount, int graph, int transparent);
int DrawSimpleVertices3DIndexed(const ColorVertex3D* vertices, int vertexCount, const uint16_t* indices,
                                int indexCount, int primitive, int graph, int transparent);
int DrawSimpleVertices3DIndexed32(const ColorVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                  int indexCount, int primitive, int graph, int transparent);
int DrawLitVertices3D(const LitVertex* vertices, int vertexCount, int primitive, int graph, int transparent);
int DrawLitTriangles3D(const LitVertex* vertices, int polygonCount, int graph, int transparent);
int DrawLitVertices3DIndexed(const LitVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                             int primitive, int graph, int transparent);
int DrawLitTriangles3DIndexed(const LitVertex* vertices, int vertexCount, const uint16_t* indices, int polygonCount,
                              int graph, int transparent);
int DrawLitVertices3DIndexed32(const LitVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                               int primitive, int graph, int transparent);
int DrawLitTriangles3DIndexed32(const LitVertex* vertices, int vertexCount, const uint32_t* indices,
                                int polygonCount, int graph, int transparent);
// The caller's ShaderVertex3D array goes to the caller's shaders untouched;
// the movies of the graphs bound to the shader texture slots advance first.
int DrawVertices3DToShader(const ShaderVertex3D* vertices, int vertexCount, int primitive);
int DrawTriangles3DToShader(const ShaderVertex3D* vertices, int polygonCount);
int DrawVertices3DIndexedToShader(const ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices,
                                  int indexCount, int primitive);
int DrawTriangles3DIndexedToShader(const ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices,
                                   int polygonCount);
int DrawVertices3DIndexed32ToShader(const ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                    int indexCount, int primitive);
int DrawTriangles3DIndexed32ToShader(const ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                     int polygonCount);
// The buffers' handles are checked (finishing their pending loads) after the
// graph and before its movie advances.
int DrawVertexBuffer3DRange(int vertexBuffer, int primitive, int startVertex, int vertexCount, int graph,
                            int transparent);
int DrawVertexBuffer3D(int vertexBuffer, int primitive, int graph, int transparent);
int DrawVertexBufferTriangles3D(int vertexBuffer, int graph, int transparent);
int DrawIndexedBuffers3DRange(int vertexBuffer, int indexBuffer, int primitive, int baseVertex, int lowestVertex,
                              int usedVertexCount, int startIndex, int indexCount, int graph, int transparent);
int DrawIndexedBuffers3D(int vertexBuffer, int indexBuffer, int primitive, int graph, int transparent);
int DrawIndexedBufferTriangles3D(int vertexBuffer, int indexBuffer, int graph, int transparent);
// The range forms hand the handles on unchecked; the others check them to
// read the counts.
int DrawVertexBuffer3DRangeToShader(int vertexBuffer, int primitive, int startVertex, int vertexCount);
int DrawVertexBuffer3DToShader(int vertexBuffer, int primitive);
int DrawVertexBufferTriangles3DToShader(int vertexBuffer);
int DrawIndexedBuffers3DRangeToShader(int vertexBuffer, int indexBuffer, int primitive, int baseVertex,
                                      int lowestVertex, int usedVertexCount, int startIndex, int indexCount);
int DrawIndexedBuffers3DToShader(int vertexBuffer, int indexBuffer, int primitive);
int DrawIndexedBufferTriangles3DToShader(int vertexBuffer, int indexBuffer);

// The record of a "VertexBuffer" / "IndexBuffer" handle after its pending
// load, or null.
VertexBufferHandleData* VertexBuffer_Find(int handle);
IndexBufferHandleData* IndexBuffer_Find(int handle);

// Binds a graph or shadow map (after its pending load) to shader texture
// slot 0-15; handle -1 empties the slot. -1 for another slot or handle.
int BindShaderTexture(int slot, int handle);

// ---------------------------------------------------------------------------
// 3D shapes (KvDraw3DShape.cpp)
//
// World-space geometry under the current camera, transforms and lights,
// drawn only by a graphics device. Colours are screen colour values. With
// the local-origin option each shape is built around its first point; world
// and view are as they were afterwards.

// -1 when the library is not running or a blend graph is set; 0 for an
// empty draw area or without a device; else the device's result.
int DrawSegment3DD(Vector3D p1, Vector3D p2, uint32_t color);
int DrawSegment3D(Vector3F p1, Vector3F p2, uint32_t color);
int DrawTriangleShape3DD(Vector3D p1, Vector3D p2, Vector3D p3, uint32_t color, int fill);
int DrawTriangleShape3D(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill);
int DrawPoint3DD(Vector3D p, uint32_t color);
int DrawPoint3D(Vector3F p, uint32_t color);
// Meshes of LitVertex with 16-bit indices: division d gives d + 4 segments
// around the axis. Non-zero fill draws solid triangles, 0 the wireframe.
// 0, or -1 for a division below -3, a mesh of more than 65,535 vertices or
// a failed allocation (nothing drawn).
int DrawSphereShape3DD(Vector3D centre, double radius, int division, uint32_t diffuse, uint32_t specular, int fill);
int DrawSphereShape3D(Vector3F centre, float radius, int division, uint32_t diffuse, uint32_t specular, int fill);
int DrawCapsuleShape3DD(Vector3D p1, Vector3D p2, double radius, int division, uint32_t diffuse, uint32_t specular,
                        int fill);
int DrawCapsuleShape3D(Vector3F p1, Vector3F p2, float radius, int division, uint32_t diffuse, uint32_t specular,
                       int fill);
int DrawConeShape3DD(Vector3D apex, Vector3D baseCentre, double radius, int division, uint32_t diffuse,
                     uint32_t specular, int fill);
int DrawConeShape3D(Vector3F apex, Vector3F baseCentre, float radius, int division, uint32_t diffuse,
                    uint32_t specular, int fill);
int DrawCylinderShape3DD(Vector3D p1, Vector3D p2, double radius, int division, uint32_t diffuse, uint32_t specular,
                         int fill);
int DrawCylinderShape3D(Vector3F p1, Vector3F p2, float radius, int division, uint32_t diffuse, uint32_t specular,
                        int fill);
int DrawTubeShape3DD(Vector3D p1, Vector3D p2, double radiusA, double radiusB, int division, uint32_t diffuse,
                     uint32_t specular, int fill);
int DrawTubeShape3D(Vector3F p1, Vector3F p2, float radiusA, float radiusB, int division, uint32_t diffuse,
                    uint32_t specular, int fill);
// Boxes are solid only for fill exactly 1; lit solid boxes have four vertices
// a face, the others eight corners. 0.
int DrawBoxShape3DD(Vector3D corner1, Vector3D corner2, uint32_t diffuse, uint32_t specular, int fill);
int DrawBoxShape3D(Vector3F corner1, Vector3F corner2, uint32_t diffuse, uint32_t specular, int fill);
// Many boxes in few draws (at most 2,730 lit solid or 8,191 other boxes per
// draw), over vertex arrays and index tables kept between calls. 0, or -1
// for a negative count or a failed allocation.
int DrawBoxShapeSet3D(const BoxShapeData* boxes, int count, int fill);
// Frees the box batch's arrays (graphics shut-down).
void Graphics_FreeBoxShapeCaches();

// ---------------------------------------------------------------------------
// 3D image draws and billboards (KvDraw3DImage.cpp)
//
// A graph as a flat rectangle at a point of the world, facing the camera;
// W x H world units for a W x H graph unscaled. Drawn only from a device
// texture: other graphs draw nothing and give 0. -1 for an invalid graph.
// Angles in radians.

int DrawGraph3DAt(float x, float y, float z, int graph, int transparent);
int DrawGraphStretched3D(float x, float y, float z, double scaleX, double scaleY, int graph, int transparent);
// mirrorX, mirrorY: only the value 1 mirrors.
int DrawGraphRotated3D(float x, float y, float z, double scale, double angle, int graph, int transparent,
                       int mirrorX, int mirrorY);
// (cx, cy) counts from the graph's left and bottom edges; any non-zero
// mirror flag mirrors.
int DrawGraphRotatedAbout3D(float x, float y, float z, float cx, float cy, double scaleX, double scaleY,
                            double angle, int graph, int transparent, int mirrorX, int mirrorY);
// (cx, cy): the anchor as fractions of the graph from its left and bottom
// edges; size: the width in world units.
int DrawGraphBillboard(Vector3F position, float cx, float cy, float size, float angle, int graph, int transparent,
                       int mirrorX, int mirrorY);
int DrawGraphBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int graph, int transparent);
// Six ShaderVertex3D for the user shaders, the graph bound to shader
// texture slot 0. -1 for an invalid graph or without a device, else 0.
int DrawGraphBillboardShader(Vector3F position, float cx, float cy, float size, float angle, int graph,
                             int transparent, int mirrorX, int mirrorY);
