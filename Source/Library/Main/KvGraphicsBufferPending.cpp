// Korvan: the buffer area's pending entries (see KvGraphicsBufferPending.h).
#include "KvGraphicsBufferPending.h"

int VertexBuffer_GetVertexCount(const VertexBufferHandleData*) { return -1; }
int IndexBuffer_GetIndexCount(const IndexBufferHandleData*) { return -1; }
