// Korvan: test hooks of the Live2D layer. Only tests include this header.
#pragma once

// Called by a check of a Live2D model handle that found a load pending, on
// the checking thread, after it read the load count and the request slot and
// before it finishes the load: a test can let the load end there. Null for
// none. Returns the previous hook.
typedef void (*Live2DLookupCheckHook)(int handle);
Live2DLookupCheckHook Live2D_SetTestLookupCheckHook(Live2DLookupCheckHook hook);
