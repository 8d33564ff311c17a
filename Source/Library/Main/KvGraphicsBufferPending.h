// Korvan: the entries of the vertex-buffer and index-buffer area that the
// drawing front end calls before that area is built. No buffer handle can be
// made yet, so no record exists whose counts could be read: both entries
// report failure. When the buffer area lands, delete this file and its .cpp;
// the area's own definitions take over the calls.
#pragma once

struct VertexBufferHandleData;
struct IndexBufferHandleData;

// The buffer's vertex count, -1 when it cannot be read.
int VertexBuffer_GetVertexCount(const VertexBufferHandleData* buffer);
// The buffer's index count, -1 when it cannot be read.
int IndexBuffer_GetIndexCount(const IndexBufferHandleData* buffer);
