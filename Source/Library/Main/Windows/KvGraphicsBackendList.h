// Korvan: the one list of hardware operations that the graphics core forwards
// to the active back end. Expanded into the Backend_ dispatchers
// (KvGraphicsWin.cpp), their declarations and those of the Direct3D 9 and
// Direct3D 11 forms (KvGraphicsWin.h), and the test recorder's methods. Each
// back end defines its forms in its own files; as every dispatcher calls
// both forms, a form without a definition fails the link.
// KV_BACKEND_INT(name, parameters, arguments): returns int (0 without a back end).
// KV_BACKEND_VOID(name, parameters, arguments): returns nothing.
// KV_BACKEND_PTR(type, name, parameters, arguments): returns a pointer (null
//   without a back end).
// KV_BACKEND_NAMED(name, d3d9 form, d3d11 form, parameters, arguments): an int
//   operation whose forms bear names of their own.
// The dispatchers that do more than forward (KvGraphicsDispatch.cpp) are not
// in this list. No include guard: every includer defines the macros first.

KV_BACKEND_INT(HasDevice, (), ())
KV_BACKEND_VOID(NeedsImageDecode,
                (const GraphBackendTexture* texture, int kind, int* decode, int alphaKind, int* alphaDecode),
                (texture, kind, decode, alphaKind, alphaDecode))
KV_BACKEND_INT(TransferImage,
               (const RECT* source, int destX, int destY, int graph, const BASEIMAGE* image, const BASEIMAGE* alpha,
                int blendImage, int transparent, int wholeImage, int worker),
               (source, destX, destY, graph, image, alpha, blendImage, transparent, wholeImage, worker))
KV_BACKEND_INT(SyncFogState, (), ())
KV_BACKEND_VOID(ClearDepthBuffer, (const RECT* rect), (rect))
KV_BACKEND_VOID(ClearDrawScreen, (const RECT* rect), (rect))
KV_BACKEND_INT(CopyDepthImage, (GraphHandleData* dest, GraphHandleData* source), (dest, source))
KV_BACKEND_INT(CreateImageTextures, (GraphSharedImage* image, int worker), (image, worker))
KV_BACKEND_INT(SetProjectionMatrix, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(LoadViewMatrix, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(LoadWorldMatrix, (const Matrix4F* matrix), (matrix))
KV_BACKEND_INT(DrawIndexed32List2D,
               (const ScreenVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawIndexed32List3D,
               (const LitVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawIndexed32Polygons3D,
               (const void* vertices, int vertexCount, const uint32_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawBillboard,
               (Vector3F position, float centreX, float centreY, float size, float angle, GraphHandleData* graph,
                GraphHandleData* blendGraph, int transparent, int turnX, int turnY, int draw, RECT* outRect),
               (position, centreX, centreY, size, angle, graph, blendGraph, transparent, turnX, turnY, draw, outRect))
KV_BACKEND_INT(DrawRectBatch, (const RectangleRecord* rects, int count), (rects, count))
KV_BACKEND_INT(DrawCircle,
               (int x, int y, int radius, uint32_t color, int fill, int thickness, int positionMode),
               (x, y, radius, color, fill, thickness, positionMode))
KV_BACKEND_INT(DrawCircleThick, (float x, float y, float radius, uint32_t color, float thickness),
               (x, y, radius, color, thickness))
KV_BACKEND_INT(DrawImageStretched,
               (int left, int top, int right, int bottom, float leftF, float topF, float rightF, float bottomF,
                GraphHandleData* graph, GraphHandleData* blendGraph, int transparent, int integer),
               (left, top, right, bottom, leftF, topF, rightF, bottomF, graph, blendGraph, transparent, integer))
KV_BACKEND_INT(DrawRectFilled, (int left, int top, int right, int bottom, uint32_t color),
               (left, top, right, bottom, color))
KV_BACKEND_INT(DrawImage,
               (int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blendGraph, int transparent,
                int integer),
               (x, y, xF, yF, graph, blendGraph, transparent, integer))
KV_BACKEND_INT(DrawIndexedList2D,
               (const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawIndexedList3D,
               (const LitVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawIndexedBuffer3D,
               (VertexBufferHandleData* vertexBuffer, IndexBufferHandleData* indexBuffer, int primitive, int baseVertex,
                int startVertex, int vertexCount, int startIndex, int indexCount, GraphHandleData* graph,
                int transparent),
               (vertexBuffer, indexBuffer, primitive, baseVertex, startVertex, vertexCount, startIndex, indexCount, graph,
                transparent))
KV_BACKEND_INT(DrawIndexedPolygons3D,
               (const void* vertices, int vertexCount, const uint16_t* indices, int indexCount, int primitive,
                GraphHandleData* graph, int transparent),
               (vertices, vertexCount, indices, indexCount, primitive, graph, transparent))
KV_BACKEND_NAMED(DrawLine3D, D3D9_DrawLineIn3D, D3D11_DrawLineIn3D,
                 (Vector3F start, Vector3F end, uint32_t color, int draw, RECT* outRect),
                 (start, end, color, draw, outRect))
KV_BACKEND_INT(DrawRectOutline, (int left, int top, int right, int bottom, uint32_t color, int thickness),
               (left, top, right, bottom, color, thickness))
KV_BACKEND_INT(DrawLineBatch, (const LineRecord* lines, int count), (lines, count))
KV_BACKEND_INT(DrawLine, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color))
KV_BACKEND_INT(DrawBillboardQuad,
               (Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                GraphHandleData* graph, GraphHandleData* blendGraph, int transparent, int draw, RECT* outRect),
               (position, x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, draw, outRect))
KV_BACKEND_INT(DrawImageQuadF,
               (float x1, float y1, float x2, float y2, float x4, float y4, float x3, float y3, GraphHandleData* graph,
                GraphHandleData* blendGraph, int transparent, int rotatedCorners),
               (x1, y1, x2, y2, x4, y4, x3, y3, graph, blendGraph, transparent, rotatedCorners))
KV_BACKEND_INT(DrawImageQuad,
               (int x1, int y1, int x2, int y2, int x4, int y4, int x3, int y3, GraphHandleData* graph,
                GraphHandleData* blendGraph, int transparent, int rotatedCorners),
               (x1, y1, x2, y2, x4, y4, x3, y3, graph, blendGraph, transparent, rotatedCorners))
KV_BACKEND_INT(DrawEllipse,
               (int x, int y, int radiusX, int radiusY, uint32_t color, int fill, int thickness, int positionMode),
               (x, y, radiusX, radiusY, color, fill, thickness, positionMode))
KV_BACKEND_INT(DrawEllipseThick,
               (float x, float y, float radiusX, float radiusY, uint32_t color, float thickness),
               (x, y, radiusX, radiusY, color, thickness))
KV_BACKEND_NAMED(DrawPixel3D, D3D9_DrawPointIn3D, D3D11_DrawPointIn3D,
                 (Vector3F position, uint32_t color, int draw, RECT* outRect), (position, color, draw, outRect))
KV_BACKEND_INT(DrawPixelBatch, (const PointRecord* points, int count), (points, count))
KV_BACKEND_INT(DrawPixel, (int x, int y, uint32_t color), (x, y, color))
KV_BACKEND_INT(DrawVertexList2DShader, (const ScreenVertex* vertices, int vertexCount, int primitive),
               (vertices, vertexCount, primitive))
KV_BACKEND_INT(DrawVertexList2D,
               (const ScreenVertex* vertices, int vertexCount, int primitive, GraphHandleData* graph, int transparent,
                int use3D, int unusedA, int unusedB, int textureIndex),
               (vertices, vertexCount, primitive, graph, transparent, use3D, unusedA, unusedB, textureIndex))
KV_BACKEND_NAMED(DrawPolygons2D, Graphics_D3D9_DrawVertexArray2D, D3D11_DrawPolygons2D,
                 (const void* vertices, int vertexCount, int primitive, void* graph, int transparent, int billboard,
                  int use3D, int turnX, int turnY, int textureIndex, int shadowMap),
                 (vertices, vertexCount, primitive, graph, transparent, billboard, use3D, turnX, turnY, textureIndex,
                  shadowMap))
KV_BACKEND_INT(DrawIndexed32List2DShader,
               (const ScreenVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount, int primitive),
               (vertices, vertexCount, indices, indexCount, primitive))
KV_BACKEND_INT(DrawIndexed32List3DShader,
               (const void* vertices, int vertexCount, const uint32_t* indices, int indexCount, int primitive),
               (vertices, vertexCount, indices, indexCount, primitive))
KV_BACKEND_INT(DrawVertexList3DShader, (const void* vertices, int vertexCount, int primitive),
               (vertices, vertexCount, primitive))
KV_BACKEND_INT(DrawVertexBuffer3DShader, (int vertexBuffer, int primitive, int startVertex, int vertexCount),
               (vertexBuffer, primitive, startVertex, vertexCount))
KV_BACKEND_INT(DrawIndexedList2DShader,
               (const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount, int primitive),
               (vertices, vertexCount, indices, indexCount, primitive))
KV_BACKEND_INT(DrawIndexedList3DShader,
               (const void* vertices, int vertexCount, const uint16_t* indices, int indexCount, int primitive),
               (vertices, vertexCount, indices, indexCount, primitive))
KV_BACKEND_INT(DrawIndexedBuffer3DShader,
               (int vertexBuffer, int indexBuffer, int primitive, int baseVertex, int startVertex, int vertexCount,
                int startIndex, int indexCount),
               (vertexBuffer, indexBuffer, primitive, baseVertex, startVertex, vertexCount, startIndex, indexCount))
KV_BACKEND_INT(DrawVertexList3D,
               (const LitVertex* vertices, int vertexCount, int primitive, GraphHandleData* graph, int transparent),
               (vertices, vertexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawVertexBuffer3D,
               (VertexBufferHandleData* vertexBuffer, int primitive, int startVertex, int vertexCount,
                GraphHandleData* graph, int transparent),
               (vertexBuffer, primitive, startVertex, vertexCount, graph, transparent))
KV_BACKEND_INT(DrawPolygons3D,
               (const void* vertices, int vertexCount, int primitive, GraphHandleData* graph, int transparent),
               (vertices, vertexCount, primitive, graph, transparent))
KV_BACKEND_INT(DrawQuadF,
               (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color,
                int fill),
               (x1, y1, x2, y2, x3, y3, x4, y4, color, fill))
KV_BACKEND_INT(DrawQuad,
               (int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill),
               (x1, y1, x2, y2, x3, y3, x4, y4, color, fill))
KV_BACKEND_INT(DrawImageRotatedFast,
               (int x, int y, float xF, float yF, float scale, float angle, GraphHandleData* graph,
                GraphHandleData* blendGraph, int transparent, int turn, int turnY, int integer),
               (x, y, xF, yF, scale, angle, graph, blendGraph, transparent, turn, turnY, integer))
KV_BACKEND_INT(DrawImageRotated,
               (int x, int y, float xF, float yF, double scale, double angle, GraphHandleData* graph,
                GraphHandleData* blendGraph, int transparent, int turn, int turnY, int integer),
               (x, y, xF, yF, scale, angle, graph, blendGraph, transparent, turn, turnY, integer))
KV_BACKEND_INT(DrawImageQuadUV,
               (const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blendGraph),
               (batch, graph, blendGraph))
KV_BACKEND_INT(DrawImageTriangleUV,
               (const TexturedTriangleBatch* batch, GraphHandleData* graph, GraphHandleData* blendGraph),
               (batch, graph, blendGraph))
KV_BACKEND_NAMED(DrawTriangle3D, D3D9_DrawTriangleIn3D, D3D11_DrawTriangleIn3D,
                 (Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill, int draw, RECT* outRect),
                 (p1, p2, p3, color, fill, draw, outRect))
KV_BACKEND_INT(DrawTriangle, (int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill),
               (x1, y1, x2, y2, x3, y3, color, fill))
KV_BACKEND_INT(FillGraph, (GraphHandleData* graph, int red, int green, int blue, int alpha, int worker),
               (graph, red, green, blue, alpha, worker))
KV_BACKEND_PTR(const ColorFormat*, GetScreenColorFormat, (), ())
KV_BACKEND_INT(CopyTargetToGraph,
               (GraphHandleData* dest, GraphHandleData* source, int sourceTarget, int surface, int mip, int sourceWidth,
                int sourceHeight, int x1, int y1, int x2, int y2, int destX, int destY),
               (dest, source, sourceTarget, surface, mip, sourceWidth, sourceHeight, x1, y1, x2, y2, destX, destY))
KV_BACKEND_PTR(const ColorFormat*, GetDisplayColorFormat, (), ())
KV_BACKEND_INT(GetMultiSampleQuality, (int samples), (samples))
KV_BACKEND_INT(GetPixel, (int x, int y), (x, y))
KV_BACKEND_INT(LockGraph, (GraphHandleData* graph, const ColorFormat** format, int writeOnly),
               (graph, format, writeOnly))
KV_BACKEND_INT(UnlockGraph, (GraphHandleData* graph), (graph))
KV_BACKEND_INT(CreateIndexBuffer, (IndexBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(WriteIndexBuffer, (IndexBufferHandleData* buffer, int first, const void* data, int count),
               (buffer, first, data, count))
KV_BACKEND_INT(ReleaseIndexBuffer, (IndexBufferHandleData* buffer), (buffer))
KV_BACKEND_VOID(ReleaseUploadTextures, (), ())
KV_BACKEND_VOID(InitDevice, (), ())
KV_BACKEND_INT(SetAmbientLight, (const float* color), (color))
KV_BACKEND_INT(EnableLight, (int slot, int enable), (slot, enable))
KV_BACKEND_INT(SetShaderFlagA, (int flag), (flag))
KV_BACKEND_INT(SetLight, (int slot, const D3DLIGHT9* light), (slot, light))
KV_BACKEND_INT(SetShaderFlagB, (int flag), (flag))
KV_BACKEND_INT(SetLighting, (int enable), (enable))
KV_BACKEND_VOID(RefreshShadowLightFlags, (), ())
KV_BACKEND_INT(SetIntegerQuadPath, (int flag), (flag))
KV_BACKEND_INT(SetExtraLightShaders, (int flag), (flag))
KV_BACKEND_INT(LockRenderTarget,
               (const RECT* rect, BASEIMAGE* image, int target, GraphHandleData* graph, int surface, int mip,
                int readOnly, int extra),
               (rect, image, target, graph, surface, mip, readOnly, extra))
KV_BACKEND_INT(GetPaintMode, (), ())
KV_BACKEND_VOID(RefreshTargetAlphaState, (), ())
KV_BACKEND_NAMED(ResyncAfterForeignDraw, D3D9_ResyncDeviceState, Graphics_D3D11_ResyncDeviceState, (), ())
KV_BACKEND_VOID(ReleaseImageTextures, (GraphSharedImage* image), (image))
KV_BACKEND_VOID(CopyScreenPrepare, (), ())
KV_BACKEND_INT(SetBlendImage, (GraphHandleData* graph, int kind, const int* params), (graph, kind, params))
KV_BACKEND_INT(SetAddColor, (int red, int green, int blue), (red, green, blue))
KV_BACKEND_VOID(AlphaTestChanged, (), ())
KV_BACKEND_INT(SetDrawArea, (int left, int top, int right, int bottom), (left, top, right, bottom))
KV_BACKEND_INT(BlendModeChanged, (), ())
KV_BACKEND_VOID(DrawBrightChanged, (), ())
KV_BACKEND_VOID(BrightnessChanged, (), ())
KV_BACKEND_VOID(CustomBlendChanged, (), ())
KV_BACKEND_INT(SetTextureFilter, (int mode), (mode))
KV_BACKEND_INT(SelectRenderTarget,
               (int target, int previousSurface, int previousMip, GraphHandleData* graph, GraphHandleData* previousGraph,
                ShadowMapHandleData* shadowMap, ShadowMapHandleData* previousShadowMap),
               (target, previousSurface, previousMip, graph, previousGraph, shadowMap, previousShadowMap))
KV_BACKEND_INT(SetDepthTarget, (GraphHandleData* graph), (graph))
KV_BACKEND_VOID(SetFogColor, (uint32_t color), (color))
KV_BACKEND_VOID(SetFogDensity, (float density), (density))
KV_BACKEND_VOID(EnableFog, (int flag), (flag))
KV_BACKEND_VOID(SetFogMode, (int mode), (mode))
KV_BACKEND_VOID(SetFogRange, (float start, float end), (start, end))
KV_BACKEND_INT(SetMaxAnisotropy, (int value), (value))
KV_BACKEND_INT(BindRenderTarget, (int slot, int target, int surface, int mip), (slot, target, surface, mip))
KV_BACKEND_VOID(SetTextureAddressModeUV, (int modeU, int modeV, int stage), (modeU, modeV, stage))
KV_BACKEND_INT(SetTextureAddressMode, (int mode, int stage), (mode, stage))
KV_BACKEND_INT(SetTextureTransform, (int use, const Matrix4F* matrix, int stage), (use, matrix, stage))
KV_BACKEND_INT(ApplyProjection, (const Matrix4F* matrix), (matrix))
KV_BACKEND_VOID(SetViewTransform, (), ())
KV_BACKEND_VOID(RefreshProjection, (), ())
KV_BACKEND_VOID(SetWorldTransform, (), ())
KV_BACKEND_INT(NotifyDrawSettingChanged, (), ())
KV_BACKEND_VOID(SetVerticalFogColor, (uint32_t color), (color))
KV_BACKEND_VOID(SetVerticalFogDensity, (float first, float density), (first, density))
KV_BACKEND_INT(EnableVerticalFog, (int flag), (flag))
KV_BACKEND_INT(SetVerticalFogMode, (int mode), (mode))
KV_BACKEND_INT(SetVerticalFogRange, (float start, float end), (start, end))
KV_BACKEND_VOID(SetupDepthBuffer, (), ())
KV_BACKEND_INT(CreateConstantBuffer, (int handle, int size, int worker), (handle, size, worker))
KV_BACKEND_PTR(void*, GetConstantBufferMemory, (ShaderConstantBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(BindConstantBuffer, (ShaderConstantBufferHandleData* buffer, int shaderKind, int slot),
               (buffer, shaderKind, slot))
KV_BACKEND_INT(ReleaseConstantBuffer, (ShaderConstantBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(UpdateConstantBuffer, (ShaderConstantBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(CreateShader, (int handle, int kind, const void* code, int size, int keepCopy, int worker),
               (handle, kind, code, size, keepCopy, worker))
KV_BACKEND_INT(GetShaderConstIndex, (const char16_t* name, ShaderHandleData* shader), (name, shader))
KV_BACKEND_PTR(const float*, GetShaderConstDefault, (const char16_t* name, ShaderHandleData* shader), (name, shader))
KV_BACKEND_INT(GetShaderConstCount, (const char16_t* name, ShaderHandleData* shader), (name, shader))
KV_BACKEND_INT(GetShaderModel, (), ())
KV_BACKEND_INT(InitModelShaders, (), ())
KV_BACKEND_VOID(ResetShaderConstRange, (int type, int area, int first, int count), (type, area, first, count))
KV_BACKEND_INT(SetShaderConstants,
               (int type, int area, int first, const void* data, int count, int apply),
               (type, area, first, data, count, apply))
KV_BACKEND_VOID(ReleaseShader, (ShaderHandleData* shader), (shader))
KV_BACKEND_INT(CreateShadowMap, (ShadowMapHandleData* shadowMap, int worker), (shadowMap, worker))
KV_BACKEND_VOID(ShadowMapDrawEnd, (), ())
KV_BACKEND_INT(ShadowMapDrawSetup, (), ())
KV_BACKEND_VOID(UpdateShadowMapParams, (), ())
KV_BACKEND_VOID(UpdateShadowMapMatrices, (), ())
KV_BACKEND_VOID(ReleaseShadowMap, (ShadowMapHandleData* shadowMap), (shadowMap))
KV_BACKEND_VOID(ShadowMapUseChanged, (), ())
KV_BACKEND_VOID(UnlockRenderTarget, (), ())
KV_BACKEND_INT(UpdateMovieTexture, (GraphHandleData* graph), (graph))
KV_BACKEND_INT(CreateVertexBuffer, (VertexBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(WriteVertexBuffer, (VertexBufferHandleData* buffer, int first, const void* data, int count),
               (buffer, first, data, count))
KV_BACKEND_INT(ReleaseVertexBuffer, (VertexBufferHandleData* buffer), (buffer))
KV_BACKEND_INT(WaitVBlank, (int count), (count))
KV_BACKEND_VOID(ReleaseDeviceObjects, (), ())
