// Korvan: the list of the DirectX call layer's method wrappers, expanded once
// into declarations (KvGraphicsDirectX.h) and once into definitions
// (KvDirectXAPI11.cpp, KvDirectXAPI9.cpp). The includer defines the macros it
// needs; the others default to nothing. Each entry names the wrapper, its
// parameters and the arguments passed on to the method.
//
//   KV_DX_CTX(R, Method, params, args)           on the immediate context
//   KV_DX_CTX_ANY(...)                           the same, with an any-thread form
//   KV_DX_DEV11(R, Method, params, args)         on the Direct3D 11 device
//   KV_DX_DEV11_ANY(...)
//   KV_DX_DEV11_COUNT(Method, kind, params, args)     create counted on S_OK
//   KV_DX_DEV11_COUNT_ANY(...)
//   KV_DX_GIVEN(R, Name, Iface, Method, params, args) on an object given first (`self`)
//   KV_DX_GIVEN_ANY(R, Name, Iface, Method, params, args, all)
//   KV_DX_D3D9OBJ(R, Method, params, args)       on the Direct3D 9 object
//   KV_DX_D3D9DEV(R, Method, params, args)       on the Direct3D 9 device
//   KV_DX_D3D9DEV_ANY(...)
//   KV_DX_RELEASE(Name, kind)                    counted release
#ifndef KV_DX_CTX
#define KV_DX_CTX(R, Method, params, args)
#endif
#ifndef KV_DX_CTX_ANY
// Left empty unless the includer defines it, so an expansion that has no use for this group drops
// its seven entries. Entries carry no trailing semicolon: a declaring macro must end with its own,
// and a defining one with a body. params and args arrive with their parentheses, which keeps their
// commas from splitting the macro arguments; for CopyResource, Method params spells the signature
// and Method args the call. Map is the one entry here that returns a result. The other six are
// void, so Post::Call cannot tell the worker that such a call was refused.
#define KV_DX_CTX_ANY(R, Method, params, args)
#endif
#ifndef KV_DX_DEV11
// Used by one entry, CheckFormatSupport. A macro defined for it has to be in place before the
// #include, because the entries expand right there, and it lasts for that one pass: the #undef
// lines at the end drop every macro of the list, the defaults as well as the includer's own. So
// the header needs no include guard and can be read twice in one source. A new macro needs both a
// default here and an #undef there; without the #undef, the next #include would find it already
// defined, skip the default and expand its entries in the old way.
#define KV_DX_DEV11(R, Method, params, args)
#endif
#ifndef KV_DX_DEV11_ANY
// CheckMultisampleQualityLevels, the one entry here, shows how a posted call travels. For a
// sampleCount of 4, PackSlot puts the DXGI_FORMAT's number in slot 0, 4 in slot 1 and the address
// levels in slot 2; the replay casts each back to its parameter type, and the method writes
// through levels into the worker's memory before the worker goes on. The HRESULT crosses as an int
// of the same width, so failure codes survive: E_FAIL, 0x80004005, stays negative both ways. A
// refused post gives -1, which FAILED also takes as an error, so levels then holds nothing new.
#define KV_DX_DEV11_ANY(R, Method, params, args)
#endif
#ifndef KV_DX_DEV11_COUNT
// An entry has no R, since a Direct3D 11 create returns an HRESULT, and names instead the kind
// under which the new object is counted. The test is S_OK and not SUCCEEDED: a null out pointer
// asks Direct3D 11 only to validate the input, which ends in S_FALSE with no object, and counting
// that would leave the tally one too high. The kind must be the one given to the matching
// KV_DX_RELEASE entry, as KV_D3D11_BLENDSTATE is for CreateBlendState and D3D11BlendSt_Release.
// These five creates, four state objects and the input layout, have no any-thread form in this
// list.
#define KV_DX_DEV11_COUNT(Method, kind, params, args)
#endif
#ifndef KV_DX_DEV11_COUNT_ANY
// The ten resource, view and shader creates, which a worker can reach through their any-thread
// form. Replay runs the plain wrapper on the main thread, and the plain wrapper is where the count
// is made, so the any-thread form must not count again: one CreateTexture2D from a worker is one
// KV_D3D11_TEXTURE2D. Descriptions, initial data and shader code cross as bare addresses, which
// holds only because the worker stays blocked until the replay is done. The new object's pointer
// is written straight to the worker's variable. With KV_DX_DEV11_COUNT they cover the fifteen
// kinds of KV_DX_RELEASE.
#define KV_DX_DEV11_COUNT_ANY(Method, kind, params, args)
#endif
#ifndef KV_DX_GIVEN
// Name and Method are separate here because a method name alone would clash: GetDesc is listed for
// six interfaces, from ID3D11Texture2D to IDirect3DSurface9. params begins with self while args
// leaves it out, since self is what the method is called on; for DXGIDup_ReleaseFrame that gives
// (self) and an empty (). The parameter must be spelled self in each entry, since the includer's
// macro refers to it by that name. Iface must be a version that has the method, so
// QueryVideoMemoryInfo takes an IDXGIAdapter3 and DuplicateOutput an IDXGIOutput1, which the
// caller has to query for first.
#define KV_DX_GIVEN(R, Name, Iface, Method, params, args)
#endif
#ifndef KV_DX_GIVEN_ANY
// The last argument, all, repeats args with self in front, because the any-thread form passes
// every parameter on, and a macro cannot easily add self to a list that may be empty. For
// D3D9Surf_UnlockRect args is () and all is (self); for D3D9VB_Lock all fills five slots, self in
// slot 0 and flags in slot 4. The order of all must follow params, since KV_DX_DEFINE_ANY uses it
// both for the direct call, when worker is 0, and for packing. Offset and size are both UINT, so
// swapping them in an entry would still compile and lock the wrong range.
#define KV_DX_GIVEN_ANY(R, Name, Iface, Method, params, args, all)
#endif
#ifndef KV_DX_D3D9OBJ
// Method names here are not unique across the list: GetDeviceCaps is also an entry of the device
// group, with other parameters, so the includer's macro has to tell the two apart, by a prefix for
// instance. Results differ too. Seven entries return an HRESULT, but GetAdapterCount and
// GetAdapterModeCount return a UINT, where 0 means nothing found and not S_OK, and
// GetAdapterMonitor returns an HMONITOR, so a fallback value in a shared body must convert to all
// three types. There is no any-thread group for this object; Post's replay casts the result to
// int, which would not compile for the HMONITOR.
#define KV_DX_D3D9OBJ(R, Method, params, args)
#endif
#ifndef KV_DX_D3D9DEV
#define KV_DX_D3D9DEV(R, Method, params, args)
#endif
#ifndef KV_DX_D3D9DEV_ANY
// Each argument takes one of the request's slots, and CreateTexture, CreateRenderTarget and
// CreateDepthStencilSurface have eight, as CopySubresourceRegion does for Direct3D 11; no entry
// with an any-thread form has more. KV_MAIN_REQUEST_PARAMS can therefore not go below 8 without
// Post's static_assert stopping the build. CreateVolumeTexture, in the plain group, takes nine, so
// moving it here would need nine slots. None of these arguments is a float, so the slots hold the
// values themselves: D3DCOLOR and BOOL as integers, D3DFORMAT and D3DPOOL through their underlying
// type, surfaces and rectangles as addresses. A null rect is packed as 0 and comes back null.
#define KV_DX_D3D9DEV_ANY(R, Method, params, args)
#endif
#ifndef KV_DX_RELEASE
// An entry gives a full wrapper name and a kind but no interface, so one body has to serve all
// fifteen object types; Release belongs to IUnknown, from which they all derive. The compiler
// cannot check that name and kind agree. If D3D11RTV_Release were listed with KV_D3D11_SRV, the
// render target views would seem to leak while the shader resource views ran below their true
// number. Adding a counted create therefore means adding its release here with the same kind.
// Direct3D 9 objects have no counted release in the list, and no release has an any-thread form.
#define KV_DX_RELEASE(Name, kind)
#endif

// ID3D11DeviceContext
KV_DX_CTX(void, Begin, (ID3D11Asynchronous* async), (async))
KV_DX_CTX(void, CSSetShader, (ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, ClearState, (), ())
KV_DX_CTX(void, DSSetShader, (ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, Draw, (UINT vertexCount, UINT startVertex), (vertexCount, startVertex))
KV_DX_CTX(void, DrawIndexed, (UINT indexCount, UINT startIndex, INT baseVertex), (indexCount, startIndex, baseVertex))
KV_DX_CTX(void, End, (ID3D11Asynchronous* async), (async))
KV_DX_CTX(void, Flush, (), ())
KV_DX_CTX(void, GSSetConstantBuffers, (UINT start, UINT count, ID3D11Buffer* const* buffers), (start, count, buffers))
KV_DX_CTX(void, GSSetShader, (ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, GSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView* const* views), (start, count, views))
KV_DX_CTX(void, HSSetShader, (ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, IASetIndexBuffer, (ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset), (buffer, format, offset))
KV_DX_CTX(void, IASetInputLayout, (ID3D11InputLayout* layout), (layout))
KV_DX_CTX(void, IASetPrimitiveTopology, (D3D11_PRIMITIVE_TOPOLOGY topology), (topology))
KV_DX_CTX(void, IASetVertexBuffers, (UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides, const UINT* offsets), (start, count, buffers, strides, offsets))
KV_DX_CTX(void, OMSetBlendState, (ID3D11BlendState* state, const FLOAT* factor, UINT sampleMask), (state, factor, sampleMask))
KV_DX_CTX(void, OMSetDepthStencilState, (ID3D11DepthStencilState* state, UINT stencilRef), (state, stencilRef))
KV_DX_CTX(void, OMSetRenderTargets, (UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth), (count, views, depth))
KV_DX_CTX(void, PSSetConstantBuffers, (UINT start, UINT count, ID3D11Buffer* const* buffers), (start, count, buffers))
KV_DX_CTX(void, PSSetSamplers, (UINT start, UINT count, ID3D11SamplerState* const* samplers), (start, count, samplers))
KV_DX_CTX(void, PSSetShader, (ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, PSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView* const* views), (start, count, views))
KV_DX_CTX(void, RSSetState, (ID3D11RasterizerState* state), (state))
KV_DX_CTX(void, RSSetViewports, (UINT count, const D3D11_VIEWPORT* viewports), (count, viewports))
KV_DX_CTX(void, ResolveSubresource, (ID3D11Resource* destination, UINT destSub, ID3D11Resource* source, UINT sourceSub, DXGI_FORMAT format), (destination, destSub, source, sourceSub, format))
KV_DX_CTX(void, VSSetConstantBuffers, (UINT start, UINT count, ID3D11Buffer* const* buffers), (start, count, buffers))
KV_DX_CTX(void, VSSetShader, (ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count), (shader, instances, count))
KV_DX_CTX(void, VSSetShaderResources, (UINT start, UINT count, ID3D11ShaderResourceView* const* views), (start, count, views))
KV_DX_CTX_ANY(void, ClearDepthStencilView, (ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil), (view, flags, depth, stencil))
KV_DX_CTX_ANY(void, ClearRenderTargetView, (ID3D11RenderTargetView* view, const FLOAT* colour), (view, colour))
KV_DX_CTX_ANY(void, CopyResource, (ID3D11Resource* destination, ID3D11Resource* source), (destination, source))
KV_DX_CTX_ANY(void, CopySubresourceRegion, (ID3D11Resource* destination, UINT destSub, UINT x, UINT y, UINT z, ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box), (destination, destSub, x, y, z, source, sourceSub, box))
KV_DX_CTX_ANY(HRESULT, Map, (ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped), (resource, subresource, type, flags, mapped))
KV_DX_CTX_ANY(void, Unmap, (ID3D11Resource* resource, UINT subresource), (resource, subresource))
KV_DX_CTX_ANY(void, UpdateSubresource, (ID3D11Resource* destination, UINT destSub, const D3D11_BOX* box, const void* data, UINT rowPitch, UINT depthPitch), (destination, destSub, box, data, rowPitch, depthPitch))

// ID3D11Device
KV_DX_DEV11(HRESULT, CheckFormatSupport, (DXGI_FORMAT format, UINT* support), (format, support))
KV_DX_DEV11_ANY(HRESULT, CheckMultisampleQualityLevels, (DXGI_FORMAT format, UINT sampleCount, UINT* levels), (format, sampleCount, levels))
KV_DX_DEV11_COUNT(CreateBlendState, KV_D3D11_BLENDSTATE, (const D3D11_BLEND_DESC* desc, ID3D11BlendState** state), (desc, state))
KV_DX_DEV11_COUNT(CreateDepthStencilState, KV_D3D11_DEPTHSTATE, (const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state), (desc, state))
KV_DX_DEV11_COUNT(CreateInputLayout, KV_D3D11_INPUTLAYOUT, (const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T codeSize, ID3D11InputLayout** layout), (elements, count, code, codeSize, layout))
KV_DX_DEV11_COUNT(CreateRasterizerState, KV_D3D11_RASTERSTATE, (const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state), (desc, state))
KV_DX_DEV11_COUNT(CreateSamplerState, KV_D3D11_SAMPLERSTATE, (const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state), (desc, state))
KV_DX_DEV11_COUNT_ANY(CreateBuffer, KV_D3D11_BUFFER, (const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer), (desc, data, buffer))
KV_DX_DEV11_COUNT_ANY(CreateDepthStencilView, KV_D3D11_DSV, (ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view), (resource, desc, view))
KV_DX_DEV11_COUNT_ANY(CreateGeometryShader, KV_D3D11_GS, (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader), (code, size, linkage, shader))
KV_DX_DEV11_COUNT_ANY(CreatePixelShader, KV_D3D11_PS, (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader), (code, size, linkage, shader))
KV_DX_DEV11_COUNT_ANY(CreateRenderTargetView, KV_D3D11_RTV, (ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view), (resource, desc, view))
KV_DX_DEV11_COUNT_ANY(CreateShaderResourceView, KV_D3D11_SRV, (ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view), (resource, desc, view))
KV_DX_DEV11_COUNT_ANY(CreateTexture1D, KV_D3D11_TEXTURE1D, (const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture1D** texture), (desc, data, texture))
KV_DX_DEV11_COUNT_ANY(CreateTexture2D, KV_D3D11_TEXTURE2D, (const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture), (desc, data, texture))
KV_DX_DEV11_COUNT_ANY(CreateTexture3D, KV_D3D11_TEXTURE3D, (const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** texture), (desc, data, texture))
KV_DX_DEV11_COUNT_ANY(CreateVertexShader, KV_D3D11_VS, (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader), (code, size, linkage, shader))

// Direct3D 11 objects given by the caller
KV_DX_GIVEN(void, D3D11Tex2D_GetDesc, ID3D11Texture2D, GetDesc, (ID3D11Texture2D* self, D3D11_TEXTURE2D_DESC* desc), (desc))
KV_DX_GIVEN(void, D3D11RTV_GetDesc, ID3D11RenderTargetView, GetDesc, (ID3D11RenderTargetView* self, D3D11_RENDER_TARGET_VIEW_DESC* desc), (desc))
KV_DX_GIVEN(void, D3D11AnyView_GetResource, ID3D11View, GetResource, (ID3D11View* self, ID3D11Resource** resource), (resource))

// DXGI objects given by the caller
KV_DX_GIVEN(HRESULT, DXGIAdp_EnumOutputs, IDXGIAdapter, EnumOutputs, (IDXGIAdapter* self, UINT index, IDXGIOutput** output), (index, output))
KV_DX_GIVEN(HRESULT, DXGIAdp_GetDesc, IDXGIAdapter, GetDesc, (IDXGIAdapter* self, DXGI_ADAPTER_DESC* desc), (desc))
KV_DX_GIVEN(HRESULT, DXGIAdp_QueryVideoMemoryInfo, IDXGIAdapter3, QueryVideoMemoryInfo, (IDXGIAdapter3* self, UINT node, DXGI_MEMORY_SEGMENT_GROUP group, DXGI_QUERY_VIDEO_MEMORY_INFO* info), (node, group, info))
KV_DX_GIVEN(HRESULT, DXGIOut_DuplicateOutput, IDXGIOutput1, DuplicateOutput, (IDXGIOutput1* self, IUnknown* device, IDXGIOutputDuplication** duplication), (device, duplication))
KV_DX_GIVEN(HRESULT, DXGIDup_AcquireNextFrame, IDXGIOutputDuplication, AcquireNextFrame, (IDXGIOutputDuplication* self, UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** resource), (timeoutMs, info, resource))
KV_DX_GIVEN(HRESULT, DXGIDup_ReleaseFrame, IDXGIOutputDuplication, ReleaseFrame, (IDXGIOutputDuplication* self), ())
KV_DX_GIVEN(HRESULT, DXGIRes_QueryInterface, IUnknown, QueryInterface, (IUnknown* self, REFIID iid, void** object), (iid, object))
KV_DX_GIVEN(HRESULT, DXGIOut_GetDesc, IDXGIOutput, GetDesc, (IDXGIOutput* self, DXGI_OUTPUT_DESC* desc), (desc))
KV_DX_GIVEN(HRESULT, DXGIOut_WaitForVBlank, IDXGIOutput, WaitForVBlank, (IDXGIOutput* self), ())
KV_DX_GIVEN(HRESULT, DXGISwap_GetContainingOutput, IDXGISwapChain, GetContainingOutput, (IDXGISwapChain* self, IDXGIOutput** output), (output))
KV_DX_GIVEN(HRESULT, DXGISwap_GetDesc, IDXGISwapChain, GetDesc, (IDXGISwapChain* self, DXGI_SWAP_CHAIN_DESC* desc), (desc))
KV_DX_GIVEN(HRESULT, DXGISwap_Present, IDXGISwapChain, Present, (IDXGISwapChain* self, UINT syncInterval, UINT flags), (syncInterval, flags))
KV_DX_GIVEN(HRESULT, DXGISwap_ResizeBuffers, IDXGISwapChain, ResizeBuffers, (IDXGISwapChain* self, UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags), (count, width, height, format, flags))
KV_DX_GIVEN(HRESULT, DXGISwap_ResizeTarget, IDXGISwapChain, ResizeTarget, (IDXGISwapChain* self, const DXGI_MODE_DESC* mode), (mode))
KV_DX_GIVEN(HRESULT, DXGISwap_SetFullscreenState, IDXGISwapChain, SetFullscreenState, (IDXGISwapChain* self, BOOL fullscreen, IDXGIOutput* target), (fullscreen, target))

// IDirect3D9
KV_DX_D3D9OBJ(HRESULT, CheckDepthStencilMatch, (UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat), (adapter, type, adapterFormat, renderTargetFormat, depthFormat))
KV_DX_D3D9OBJ(HRESULT, CheckDeviceFormat, (UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat), (adapter, type, adapterFormat, usage, resourceType, checkFormat))
KV_DX_D3D9OBJ(HRESULT, CheckDeviceMultiSampleType, (UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels), (adapter, type, format, windowed, multiSample, qualityLevels))
KV_DX_D3D9OBJ(HRESULT, EnumAdapterModes, (UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out), (adapter, format, mode, out))
KV_DX_D3D9OBJ(UINT, GetAdapterCount, (), ())
KV_DX_D3D9OBJ(HRESULT, GetAdapterDisplayMode, (UINT adapter, D3DDISPLAYMODE* mode), (adapter, mode))
KV_DX_D3D9OBJ(HRESULT, GetAdapterIdentifier, (UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier), (adapter, flags, identifier))
KV_DX_D3D9OBJ(UINT, GetAdapterModeCount, (UINT adapter, D3DFORMAT format), (adapter, format))
KV_DX_D3D9OBJ(HMONITOR, GetAdapterMonitor, (UINT adapter), (adapter))
KV_DX_D3D9OBJ(HRESULT, GetDeviceCaps, (UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps), (adapter, type, caps))

// IDirect3DDevice9
KV_DX_D3D9DEV(HRESULT, BeginScene, (), ())
KV_DX_D3D9DEV(HRESULT, Clear, (DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil), (count, rects, flags, colour, z, stencil))
KV_DX_D3D9DEV(HRESULT, CreateVertexDeclaration, (const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration), (elements, declaration))
KV_DX_D3D9DEV(HRESULT, CreateVolumeTexture, (UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared), (width, height, depth, levels, usage, format, pool, texture, shared))
KV_DX_D3D9DEV(HRESULT, DrawIndexedPrimitive, (D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount, UINT startIndex, UINT count), (type, baseVertex, minIndex, vertexCount, startIndex, count))
KV_DX_D3D9DEV(HRESULT, DrawIndexedPrimitiveUP, (D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count, const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride), (type, minIndex, vertexCount, count, indices, indexFormat, vertices, stride))
KV_DX_D3D9DEV(HRESULT, DrawPrimitive, (D3DPRIMITIVETYPE type, UINT startVertex, UINT count), (type, startVertex, count))
KV_DX_D3D9DEV(HRESULT, DrawPrimitiveUP, (D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride), (type, count, vertices, stride))
KV_DX_D3D9DEV(HRESULT, EndScene, (), ())
KV_DX_D3D9DEV(UINT, GetAvailableTextureMem, (), ())
KV_DX_D3D9DEV(HRESULT, GetBackBuffer, (UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface), (swapChain, index, type, surface))
KV_DX_D3D9DEV(HRESULT, GetDepthStencilSurface, (IDirect3DSurface9** surface), (surface))
KV_DX_D3D9DEV(HRESULT, GetDeviceCaps, (D3DCAPS9* caps), (caps))
KV_DX_D3D9DEV(HRESULT, GetMaterial, (D3DMATERIAL9* material), (material))
KV_DX_D3D9DEV(HRESULT, GetRenderTargetData, (IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination), (renderTarget, destination))
KV_DX_D3D9DEV(HRESULT, LightEnable, (DWORD index, BOOL enable), (index, enable))
KV_DX_D3D9DEV(HRESULT, SetDepthStencilSurface, (IDirect3DSurface9* surface), (surface))
KV_DX_D3D9DEV(HRESULT, SetDialogBoxMode, (BOOL enable), (enable))
KV_DX_D3D9DEV(HRESULT, SetFVF, (DWORD fvf), (fvf))
KV_DX_D3D9DEV(HRESULT, SetIndices, (IDirect3DIndexBuffer9* indices), (indices))
KV_DX_D3D9DEV(HRESULT, SetLight, (DWORD index, const D3DLIGHT9* light), (index, light))
KV_DX_D3D9DEV(HRESULT, SetMaterial, (const D3DMATERIAL9* material), (material))
KV_DX_D3D9DEV(HRESULT, SetPixelShader, (IDirect3DPixelShader9* shader), (shader))
KV_DX_D3D9DEV(HRESULT, SetPixelShaderConstantB, (UINT start, const BOOL* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetPixelShaderConstantF, (UINT start, const float* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetPixelShaderConstantI, (UINT start, const int* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetRenderState, (D3DRENDERSTATETYPE state, DWORD value), (state, value))
KV_DX_D3D9DEV(HRESULT, SetRenderTarget, (DWORD index, IDirect3DSurface9* surface), (index, surface))
KV_DX_D3D9DEV(HRESULT, SetSamplerState, (DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value), (sampler, type, value))
KV_DX_D3D9DEV(HRESULT, SetScissorRect, (const RECT* rect), (rect))
KV_DX_D3D9DEV(HRESULT, SetStreamSource, (UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride), (stream, buffer, offset, stride))
KV_DX_D3D9DEV(HRESULT, SetTexture, (DWORD stage, IDirect3DBaseTexture9* texture), (stage, texture))
KV_DX_D3D9DEV(HRESULT, SetTextureStageState, (DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value), (stage, type, value))
KV_DX_D3D9DEV(HRESULT, SetTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix), (state, matrix))
KV_DX_D3D9DEV(HRESULT, SetVertexDeclaration, (IDirect3DVertexDeclaration9* declaration), (declaration))
KV_DX_D3D9DEV(HRESULT, SetVertexShader, (IDirect3DVertexShader9* shader), (shader))
KV_DX_D3D9DEV(HRESULT, SetVertexShaderConstantB, (UINT start, const BOOL* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetVertexShaderConstantF, (UINT start, const float* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetVertexShaderConstantI, (UINT start, const int* data, UINT count), (start, data, count))
KV_DX_D3D9DEV(HRESULT, SetViewport, (const D3DVIEWPORT9* viewport), (viewport))
KV_DX_D3D9DEV(HRESULT, StretchRect, (IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination, const RECT* destRect, D3DTEXTUREFILTERTYPE filter), (source, sourceRect, destination, destRect, filter))
KV_DX_D3D9DEV_ANY(HRESULT, ColorFill, (IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour), (surface, rect, colour))
KV_DX_D3D9DEV_ANY(HRESULT, CreateCubeTexture, (UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE* shared), (edge, levels, usage, format, pool, texture, shared))
KV_DX_D3D9DEV_ANY(HRESULT, CreateDepthStencilSurface, (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared), (width, height, format, multiSample, quality, discard, surface, shared))
KV_DX_D3D9DEV_ANY(HRESULT, CreateOffscreenPlainSurface, (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared), (width, height, format, pool, surface, shared))
KV_DX_D3D9DEV_ANY(HRESULT, CreatePixelShader, (const DWORD* function, IDirect3DPixelShader9** shader), (function, shader))
KV_DX_D3D9DEV_ANY(HRESULT, CreateRenderTarget, (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared), (width, height, format, multiSample, quality, lockable, surface, shared))
KV_DX_D3D9DEV_ANY(HRESULT, CreateTexture, (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared), (width, height, levels, usage, format, pool, texture, shared))
KV_DX_D3D9DEV_ANY(HRESULT, CreateVertexShader, (const DWORD* function, IDirect3DVertexShader9** shader), (function, shader))
KV_DX_D3D9DEV_ANY(HRESULT, UpdateSurface, (IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination, const POINT* destPoint), (source, sourceRect, destination, destPoint))
KV_DX_D3D9DEV_ANY(HRESULT, UpdateTexture, (IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination), (source, destination))

// Direct3D 9 objects given by the caller
KV_DX_GIVEN_ANY(HRESULT, D3D9Tex_GetSurfaceLevel, IDirect3DTexture9, GetSurfaceLevel, (IDirect3DTexture9* self, UINT level, IDirect3DSurface9** surface), (level, surface), (self, level, surface))
KV_DX_GIVEN_ANY(HRESULT, D3D9Tex_LockRect, IDirect3DTexture9, LockRect, (IDirect3DTexture9* self, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags), (level, locked, rect, flags), (self, level, locked, rect, flags))
KV_DX_GIVEN_ANY(HRESULT, D3D9Tex_UnlockRect, IDirect3DTexture9, UnlockRect, (IDirect3DTexture9* self, UINT level), (level), (self, level))
KV_DX_GIVEN_ANY(HRESULT, D3D9Cube_GetCubeMapSurface, IDirect3DCubeTexture9, GetCubeMapSurface, (IDirect3DCubeTexture9* self, D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface), (face, level, surface), (self, face, level, surface))
KV_DX_GIVEN_ANY(HRESULT, D3D9Cube_LockRect, IDirect3DCubeTexture9, LockRect, (IDirect3DCubeTexture9* self, D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags), (face, level, locked, rect, flags), (self, face, level, locked, rect, flags))
KV_DX_GIVEN_ANY(HRESULT, D3D9Cube_UnlockRect, IDirect3DCubeTexture9, UnlockRect, (IDirect3DCubeTexture9* self, D3DCUBEMAP_FACES face, UINT level), (face, level), (self, face, level))
KV_DX_GIVEN(HRESULT, D3D9Surf_GetDesc, IDirect3DSurface9, GetDesc, (IDirect3DSurface9* self, D3DSURFACE_DESC* desc), (desc))
KV_DX_GIVEN_ANY(HRESULT, D3D9Surf_LockRect, IDirect3DSurface9, LockRect, (IDirect3DSurface9* self, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags), (locked, rect, flags), (self, locked, rect, flags))
KV_DX_GIVEN_ANY(HRESULT, D3D9Surf_UnlockRect, IDirect3DSurface9, UnlockRect, (IDirect3DSurface9* self), (), (self))
KV_DX_GIVEN_ANY(HRESULT, D3D9IB_Lock, IDirect3DIndexBuffer9, Lock, (IDirect3DIndexBuffer9* self, UINT offset, UINT size, void** data, DWORD flags), (offset, size, data, flags), (self, offset, size, data, flags))
KV_DX_GIVEN_ANY(HRESULT, D3D9IB_Unlock, IDirect3DIndexBuffer9, Unlock, (IDirect3DIndexBuffer9* self), (), (self))
KV_DX_GIVEN_ANY(HRESULT, D3D9VB_Lock, IDirect3DVertexBuffer9, Lock, (IDirect3DVertexBuffer9* self, UINT offset, UINT size, void** data, DWORD flags), (offset, size, data, flags), (self, offset, size, data, flags))
KV_DX_GIVEN_ANY(HRESULT, D3D9VB_Unlock, IDirect3DVertexBuffer9, Unlock, (IDirect3DVertexBuffer9* self), (), (self))

// Counted releases of the Direct3D 11 objects
KV_DX_RELEASE(D3D11Buf_Release, KV_D3D11_BUFFER)
KV_DX_RELEASE(D3D11Tex1D_Release, KV_D3D11_TEXTURE1D)
KV_DX_RELEASE(D3D11Tex2D_Release, KV_D3D11_TEXTURE2D)
KV_DX_RELEASE(D3D11Tex3D_Release, KV_D3D11_TEXTURE3D)
KV_DX_RELEASE(D3D11SRV_Release, KV_D3D11_SRV)
KV_DX_RELEASE(D3D11RTV_Release, KV_D3D11_RTV)
KV_DX_RELEASE(D3D11DSV_Release, KV_D3D11_DSV)
KV_DX_RELEASE(D3D11Layout_Release, KV_D3D11_INPUTLAYOUT)
KV_DX_RELEASE(D3D11VS_Release, KV_D3D11_VS)
KV_DX_RELEASE(D3D11GS_Release, KV_D3D11_GS)
KV_DX_RELEASE(D3D11PS_Release, KV_D3D11_PS)
KV_DX_RELEASE(D3D11BlendSt_Release, KV_D3D11_BLENDSTATE)
KV_DX_RELEASE(D3D11DepthSt_Release, KV_D3D11_DEPTHSTATE)
KV_DX_RELEASE(D3D11RasterSt_Release, KV_D3D11_RASTERSTATE)
KV_DX_RELEASE(D3D11SamplerSt_Release, KV_D3D11_SAMPLERSTATE)

#undef KV_DX_CTX
#undef KV_DX_CTX_ANY
#undef KV_DX_DEV11
#undef KV_DX_DEV11_ANY
#undef KV_DX_DEV11_COUNT
#undef KV_DX_DEV11_COUNT_ANY
#undef KV_DX_GIVEN
#undef KV_DX_GIVEN_ANY
#undef KV_DX_D3D9OBJ
#undef KV_DX_D3D9DEV
#undef KV_DX_D3D9DEV_ANY
#undef KV_DX_RELEASE
