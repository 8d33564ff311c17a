// Korvan platform layer: Direct3D 11 buffers, 2D and 3D textures and their
// views on the GL core. Every creator checks its arguments first and makes
// nothing on E_INVALIDARG: zero sizes, too many mips, a format and bind pair
// the device cannot do, a view outside its resource, initial data without
// memory or with a pitch below one row. Children keep the device alive; the
// last release frees the GL object.
#include "d3d11/D3D11.h"
#include "d3d11/D3D11Child.h"

#include <cstring>
#include <new>

namespace d3d11 {

namespace {

// Creation runs one way: a creator checks the descriptor, makes the COM object, then fills GL
// storage, CPU memory or both, as the usage asks. Staging resources live in CPU memory and have no
// GL name, default and immutable ones live in GL, and dynamic ones have both. Views come
// afterwards: they reach the resource's data by dynamic_cast, check format and range against it,
// and hold a reference to the resource. GL calls use the current context and its bindings. Once an
// object exists, a failure is undone by releasing it, because its destructor deletes the GL name.
void FreeResource(ResourceData& r) {
  if (r.Name == 0) return;
  if (r.Dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    glcore::GlCore_DeleteBuffer(r.Name);
  } else {
    glcore::GlCore_DeleteTexture(r.Name);
  }
  r.Name = 0;
}

// Shared base of the three resource classes. Data supplies the fields (Dimension, Name, Usage and
// so on) as a base class, so the creators can fill them directly and D3D11_BufferOf or
// D3D11_TextureOf can find them from an interface pointer.
template <typename Interface, typename Data>
class ResourceChild : public Child<Interface, Data> {
 public:
  using Child<Interface, Data>::Child;
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    if (dimension != nullptr) *dimension = this->Dimension;
  }
  // The priority is stored and handed back; it does not change where the resource lives.
  void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override { eviction_ = priority; }
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return eviction_; }

 protected:
  // Runs before the Child and Data parts are destroyed, so Name and Dimension are still valid
  // here. It also covers half-made objects: a creator that fails in GL just calls Release.
  ~ResourceChild() override { FreeResource(*this); }
  UINT eviction_ = 0;
};

class Buffer final : public ResourceChild<ID3D11Buffer, BufferData> {
 public:
  using ResourceChild::ResourceChild;
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override {
    if (desc != nullptr) *desc = D3D11_BUFFER_DESC{ByteWidth, Usage, Bind, Cpu, Misc, Stride};
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11Resource) || IsEqualIID(iid, IID_ID3D11Buffer); }
};

class Texture2D final : public ResourceChild<ID3D11Texture2D, TextureData> {
 public:
  using ResourceChild::ResourceChild;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
    // MipLevels is the resolved count: a texture asked for with 0 levels reports its full chain
    // here, not 0.
    if (desc != nullptr) {
      *desc = D3D11_TEXTURE2D_DESC{Width, Height, MipLevels, ArraySize, Format, {Samples, Quality}, Usage, Bind, Cpu, Misc};
    }
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11Resource) || IsEqualIID(iid, IID_ID3D11Texture2D); }
};

class Texture3D final : public ResourceChild<ID3D11Texture3D, TextureData> {
 public:
  using ResourceChild::ResourceChild;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* desc) override {
    if (desc != nullptr) *desc = D3D11_TEXTURE3D_DESC{Width, Height, Depth, MipLevels, Format, Usage, Bind, Cpu, Misc};
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11Resource) || IsEqualIID(iid, IID_ID3D11Texture3D); }
};

// One template serves the three view interfaces. The interface's own IID is passed in and kept,
// since Answers cannot derive it from the template arguments.
template <typename Interface, typename Desc>
class View final : public Child<Interface, ViewData> {
 public:
  View(Device* device, ID3D11Resource* resource, TextureData* texture, const Desc& desc, const IID& iid)
      : Child<Interface, ViewData>(device), desc_(desc), iid_(iid) {
    // The reference taken here keeps the texture alive as long as the view, even if the
    // application releases its own pointer first. Texture points into that same object, so it
    // needs no count of its own.
    resource->AddRef();
    this->Resource = resource;
    this->Texture = texture;
  }
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
    if (resource == nullptr) return;
    // The caller receives its own reference and must release it.
    this->Resource->AddRef();
    *resource = this->Resource;
  }
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override {
    // This is the descriptor after the creator resolved it, so an unknown format or an open mip
    // count in a shader view shows up as the actual value.
    if (desc != nullptr) *desc = desc_;
  }

 private:
  // Pairs with the AddRef in the constructor. It may be the last reference, in which case the
  // texture and its GL object go here.
  ~View() override { this->Resource->Release(); }
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11View) || IsEqualIID(iid, iid_); }
  Desc desc_;
  IID iid_;
};

// ---- checks

bool ValidUsage(D3D11_USAGE usage, UINT cpu) {
  if ((cpu & ~(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) != 0) return false;
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
    case D3D11_USAGE_IMMUTABLE: return cpu == 0;
    case D3D11_USAGE_DYNAMIC: return cpu == D3D11_CPU_ACCESS_WRITE;
    case D3D11_USAGE_STAGING: return cpu != 0;
  }
  return false;
}

// Counts the levels down to 1x1x1 by halving the largest side. For 256x64x1 the largest side is
// 256, which takes eight halvings to reach 1, so the result is 9. Odd sizes round down: 5 goes to
// 2, then 1, giving 3 levels.
UINT FullChain(UINT w, UINT h, UINT d) {
  UINT largest = w > h ? w : h;
  if (d > largest) largest = d;
  UINT levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

// The order of the tests matters. A cube has ArraySize 6 and would come out as a 2D array if the
// misc flag were not looked at first.
GLenum TargetOf(const TextureData& t) {
  if (t.Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) return GL_TEXTURE_3D;
  if (t.Samples > 1) return GL_TEXTURE_2D_MULTISAMPLE;
  if ((t.Misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0) return GL_TEXTURE_CUBE_MAP;
  return t.ArraySize > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
}

// Lays the subresources out in CPU memory, in subresource order.
size_t LayOut(TextureData& t) {
  size_t offset = 0;
  // ValidData and the mutable path of AllocateGl read Subs, so this must run before either of
  // them.
  t.Subs.resize(t.SubCount());
  for (UINT slice = 0; slice < t.ArraySize; ++slice) {
    for (UINT mip = 0; mip < t.MipLevels; ++mip) {
      // Mips of one slice lie together, then the next slice follows. With 3 mips, mip 1 of slice 2
      // is subresource 1 + 2 * 3 = 7.
      SubLayout& s = t.Subs[mip + slice * t.MipLevels];
      s.Width = D3D11_MipSize(t.Width, mip);
      s.Height = D3D11_MipSize(t.Height, mip);
      s.Depth = D3D11_MipSize(t.Depth, mip);
      // Rows are packed with no padding. For block-compressed formats a row is a row of blocks,
      // which is why the row count below comes from the format and not straight from Height.
      s.RowPitch = D3D11_RowBytes(t.Info, s.Width);
      s.DepthPitch = s.RowPitch * D3D11_RowCount(t.Info, s.Height);
      // Offsets are running sums. If two mips take 64 and 16 bytes, two slices start their
      // subresources at 0, 64, 80 and 144, and the returned total is 160.
      s.Offset = offset;
      offset += static_cast<size_t>(s.DepthPitch) * s.Depth;
    }
  }
  return offset;
}

// Allocates every level of the GL texture; false when GL refused. With
// immutable storage the whole chain is made in one call, and the driver
// knows the texture complete from the start.
bool AllocateGl(TextureData& t) {
  using namespace glcore;
  const FormatInfo* f = t.Info;
  t.Target = TargetOf(t);
  t.Name = GlCore_NewTexture();
  // Clears an error left by earlier calls, so that the check at the end speaks for this
  // allocation.
  gl.glGetError();
  // Binding on this one unit leaves the textures bound to the other units alone. The unit stays
  // active and the texture stays bound to it on return.
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(t.Target, t.Name);
  GLint internal = static_cast<GLint>(f->Internal);
  GLsizei width = static_cast<GLsizei>(t.Width), height = static_cast<GLsizei>(t.Height);
  GLsizei levels = static_cast<GLsizei>(t.MipLevels);
  bool immutable = GlCore_Caps().TexStorage;
  if (t.Target == GL_TEXTURE_2D_MULTISAMPLE) {
    if (immutable) {
      // GL_TRUE asks for fixed sample locations, the same for each texel. Levels are not passed,
      // because a multisampled texture has exactly one.
      gl.glTexStorage2DMultisample(t.Target, static_cast<GLsizei>(t.Samples), f->Internal, width, height, GL_TRUE);
    } else {
      gl.glTexImage2DMultisample(t.Target, static_cast<GLsizei>(t.Samples), f->Internal, width, height, GL_TRUE);
    }
  } else if (immutable) {
    if (t.Target == GL_TEXTURE_2D || t.Target == GL_TEXTURE_CUBE_MAP) {
      // For a cube map this single call makes the six faces as well; the mutable path below has to
      // make them one by one.
      gl.glTexStorage2D(t.Target, levels, f->Internal, width, height);
    } else {
      // The third size is the depth for a volume and the layer count for an array; GL shrinks the
      // former with each level but not the latter.
      GLsizei depth = static_cast<GLsizei>(t.Target == GL_TEXTURE_3D ? t.Depth : t.ArraySize);
      gl.glTexStorage3D(t.Target, levels, f->Internal, width, height, depth);
    }
  } else {
    // Without immutable storage each level is specified by hand with null data, which reserves it
    // without contents. The sizes must follow GL's own halving, or the texture would be
    // incomplete.
    for (UINT mip = 0; mip < t.MipLevels; ++mip) {
      GLsizei w = static_cast<GLsizei>(D3D11_MipSize(t.Width, mip));
      GLsizei h = static_cast<GLsizei>(D3D11_MipSize(t.Height, mip));
      // An array keeps its layer count at each mip, while a volume's depth shrinks along with its
      // width and height.
      GLsizei d = static_cast<GLsizei>(t.Target == GL_TEXTURE_3D ? D3D11_MipSize(t.Depth, mip) : t.ArraySize);
      // Compressed uploads need the exact byte size. Slice 0's layout is enough, since each slice
      // has the same sizes at a given mip; for arrays and volumes it is multiplied by the layers
      // or depth.
      GLsizei size = static_cast<GLsizei>(t.Subs[mip].DepthPitch) * d;
      GLint level = static_cast<GLint>(mip);
      if (t.Target == GL_TEXTURE_2D || t.Target == GL_TEXTURE_CUBE_MAP) {
        int faces = t.Target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
        for (int face = 0; face < faces; ++face) {
          // The six face targets are consecutive enum values, so the face index can be added to
          // the first.
          GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
          if (f->Kind == kCompressed) {
            gl.glCompressedTexImage2D(target, level, f->Internal, w, h, 0, static_cast<GLsizei>(t.Subs[mip].DepthPitch), nullptr);
          } else {
            gl.glTexImage2D(target, level, internal, w, h, 0, f->PixelFormat, f->Type, nullptr);
          }
        }
      } else if (f->Kind == kCompressed) {
        gl.glCompressedTexImage3D(t.Target, level, f->Internal, w, h, d, 0, size, nullptr);
      } else {
        gl.glTexImage3D(t.Target, level, internal, w, h, d, 0, f->PixelFormat, f->Type, nullptr);
      }
    }
  }
  if (t.Target != GL_TEXTURE_2D_MULTISAMPLE) {
    gl.glTexParameteri(t.Target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is 1000. A mutable texture with a shortened chain, say 3 levels
    // for a 256 wide image, would count as incomplete without this limit of 2.
    gl.glTexParameteri(t.Target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t.MipLevels - 1));
    // Makes sampling return 1 for alpha whatever the storage holds in that channel.
    if (f->XOne) gl.glTexParameteri(t.Target, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  }
  // On failure the name stays in t.Name; the caller's Release deletes it.
  return gl.glGetError() == GL_NO_ERROR;
}

// Initial data: one entry per subresource, each with memory and pitches of
// at least one row (and one slice of rows for volumes).
bool ValidData(const TextureData& t, const D3D11_SUBRESOURCE_DATA* data) {
  for (UINT i = 0; i < t.SubCount(); ++i) {
    const SubLayout& s = t.Subs[i];
    // Indexes data without a length, so the caller must pass SubCount() entries: a texture with 6
    // slices and 3 mips needs 18.
    if (data[i].pSysMem == nullptr || data[i].SysMemPitch < s.RowPitch) return false;
    // The slice pitch matters when there is more than one depth slice; for 2D textures, and for
    // mips whose depth has shrunk to 1, it may be zero.
    if (s.Depth > 1 && data[i].SysMemSlicePitch < data[i].SysMemPitch * D3D11_RowCount(t.Info, s.Height)) return false;
  }
  return true;
}

}  // namespace

// These three casts go sideways from the COM interface to the data base of the same object. A null
// pointer or an object of another kind gives null, which the view creators use as their type
// check.
BufferData* D3D11_BufferOf(ID3D11Resource* resource) { return dynamic_cast<BufferData*>(resource); }
TextureData* D3D11_TextureOf(ID3D11Resource* resource) { return dynamic_cast<TextureData*>(resource); }
ViewData* D3D11_ViewOf(ID3D11View* view) { return dynamic_cast<ViewData*>(view); }

HRESULT D3D11_CreateBuffer(Device* device, const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                           ID3D11Buffer** out) {
  if (out != nullptr) *out = nullptr;
  if (desc == nullptr || desc->ByteWidth == 0 || !ValidUsage(desc->Usage, desc->CPUAccessFlags)) return E_INVALIDARG;
  const UINT known = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                     D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT;
  if ((desc->BindFlags & ~known) != 0) return E_INVALIDARG;
  // A constant buffer can have no other bind flag, must be a multiple of 16 bytes and is at most
  // 4096 * 16 = 65536 bytes. So 64 passes, while 20 and 65552 are refused.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0 &&
      (desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER || desc->ByteWidth % 16 != 0 ||
       desc->ByteWidth > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16)) {
    return E_INVALIDARG;
  }
  // Staging buffers must have no bind flags and the others must have at least one, so the two
  // tests together leave no usage unchecked.
  if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0) return E_INVALIDARG;
  if (desc->Usage != D3D11_USAGE_STAGING && desc->BindFlags == 0) return E_INVALIDARG;
  if (desc->Usage == D3D11_USAGE_IMMUTABLE && data == nullptr) return E_INVALIDARG;
  if (data != nullptr && data->pSysMem == nullptr) return E_INVALIDARG;
  if (desc->ByteWidth > (1u << 30)) return E_OUTOFMEMORY;
  // With no place for the result the call is a pure check of the arguments: S_FALSE means they
  // would have been accepted. It must come after the checks and before anything is allocated.
  if (out == nullptr) return S_FALSE;

  Buffer* buffer = new (std::nothrow) Buffer(device);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  buffer->Owner = device;
  buffer->Dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
  buffer->ByteWidth = desc->ByteWidth;
  buffer->Usage = desc->Usage;
  buffer->Bind = desc->BindFlags;
  buffer->Cpu = desc->CPUAccessFlags;
  buffer->Misc = desc->MiscFlags;
  buffer->Stride = desc->StructureByteStride;
  // A buffer is one subresource, hence one entry. Zero is not a D3D11_MAP value (they start at 1),
  // so it can stand for not mapped.
  buffer->Mapped.assign(1, static_cast<D3D11_MAP>(0));
  const void* initial = data != nullptr ? data->pSysMem : nullptr;
  // Staging and dynamic buffers get a CPU copy, zeroed when there is no initial data. For a
  // dynamic buffer the same bytes also go to GL below, so both start out equal.
  if (desc->Usage == D3D11_USAGE_STAGING || desc->Usage == D3D11_USAGE_DYNAMIC) {
    buffer->Memory.assign(desc->ByteWidth, 0);
    if (initial != nullptr) std::memcpy(buffer->Memory.data(), initial, desc->ByteWidth);
  }
  if (desc->Usage != D3D11_USAGE_STAGING) {
    using namespace glcore;
    buffer->Name = GlCore_NewBuffer();
    gl.glGetError();
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, buffer->Name);
    gl.glBufferData(GL_COPY_WRITE_BUFFER, desc->ByteWidth, initial,
                    desc->Usage == D3D11_USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
      // Drops the reference from creation, which destroys the object and its GL buffer.
      buffer->Release();
      return E_OUTOFMEMORY;
    }
  }
  *out = buffer;
  return S_OK;
}

HRESULT D3D11_CreateTexture(Device* device, D3D11_RESOURCE_DIMENSION dimension, const D3D11_TEXTURE2D_DESC* d2,
                            const D3D11_TEXTURE3D_DESC* d3, const D3D11_SUBRESOURCE_DATA* data, void** out) {
  if (out != nullptr) *out = nullptr;
  // Descriptors are gathered into a plain local first, so that 2D and 3D share the checks and
  // nothing needs undoing when one fails. Fields a descriptor lacks, such as Depth for 2D or
  // ArraySize and Samples for 3D, keep their defaults, which must be nonzero to pass the tests
  // below.
  TextureData t;
  bool volume = dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  if (volume) {
    if (d3 == nullptr) return E_INVALIDARG;
    t.Width = d3->Width, t.Height = d3->Height, t.Depth = d3->Depth, t.MipLevels = d3->MipLevels;
    t.Format = d3->Format, t.Usage = d3->Usage, t.Bind = d3->BindFlags, t.Cpu = d3->CPUAccessFlags, t.Misc = d3->MiscFlags;
  } else {
    if (d2 == nullptr) return E_INVALIDARG;
    t.Width = d2->Width, t.Height = d2->Height, t.MipLevels = d2->MipLevels, t.ArraySize = d2->ArraySize;
    t.Samples = d2->SampleDesc.Count, t.Quality = d2->SampleDesc.Quality;
    t.Format = d2->Format, t.Usage = d2->Usage, t.Bind = d2->BindFlags, t.Cpu = d2->CPUAccessFlags, t.Misc = d2->MiscFlags;
  }
  t.Dimension = dimension;
  t.Info = D3D11_FindFormat(t.Format);
  UINT support = device->Support(t.Format);
  // Info is tested before its Kind is read. Formats of kind kIndex and kDepthView cannot be
  // texture storage, even though the device may support them for other uses.
  if (t.Info == nullptr || support == 0 || t.Info->Kind == kIndex || t.Info->Kind == kDepthView) return E_INVALIDARG;
  if ((support & (volume ? D3D11_FORMAT_SUPPORT_TEXTURE3D : D3D11_FORMAT_SUPPORT_TEXTURE2D)) == 0) return E_INVALIDARG;
  if (t.Width == 0 || t.Height == 0 || t.Depth == 0 || t.ArraySize == 0) return E_INVALIDARG;
  UINT largest = volume ? device->MaxTexture3D() : device->MaxTexture2D();
  if (t.Width > largest || t.Height > largest || t.Depth > largest || t.ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION) {
    return E_INVALIDARG;
  }
  UINT chain = FullChain(t.Width, t.Height, t.Depth);
  // Zero asks for the full chain and is replaced before later checks. A multisampled or dynamic
  // texture larger than 1x1 must therefore ask for 1 level explicitly, because both require
  // MipLevels to be exactly 1.
  if (t.MipLevels == 0) t.MipLevels = chain;
  if (t.MipLevels > chain) return E_INVALIDARG;
  if (!ValidUsage(t.Usage, t.Cpu)) return E_INVALIDARG;
  const UINT knownMisc = D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_TEXTURECUBE | D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
  if ((t.Misc & ~knownMisc) != 0) return E_INVALIDARG;
  const UINT knownBind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL;
  if ((t.Bind & ~knownBind) != 0) return E_INVALIDARG;
  FormatKind kind = t.Info->Kind;
  bool rt = (t.Bind & D3D11_BIND_RENDER_TARGET) != 0;
  bool ds = (t.Bind & D3D11_BIND_DEPTH_STENCIL) != 0;
  bool sr = (t.Bind & D3D11_BIND_SHADER_RESOURCE) != 0;
  if (rt && (volume || (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) == 0)) return E_INVALIDARG;
  if (ds && (volume || rt || (kind != kDepth && kind != kDepthTypeless))) return E_INVALIDARG;
  // A typeless depth texture is let through here because it is sampled through a typed view;
  // D3D11_CreateSRV checks that view's format for sampling instead.
  if (sr && kind != kDepthTypeless && (support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) == 0) return E_INVALIDARG;
  // Depth formats must be bindable as depth targets, except for staging copies, which take no bind
  // flags.
  if ((kind == kDepth || kind == kDepthTypeless) && !ds && t.Usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
  // Applies to the top level only; smaller mips may fall below a whole 4x4 block. 12x8 passes and
  // 10x8 does not.
  if (kind == kCompressed && (t.Width % 4 != 0 || t.Height % 4 != 0)) return E_INVALIDARG;
  bool cube = (t.Misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
  if (cube && (volume || t.ArraySize != 6 || t.Width != t.Height || (support & D3D11_FORMAT_SUPPORT_TEXTURECUBE) == 0)) {
    return E_INVALIDARG;
  }
  if (t.Samples == 0) return E_INVALIDARG;
  if (t.Samples > 1) {
    UINT levels = 0;
    // Multisampling is limited to a single-level, single-slice 2D target with default usage.
    // Quality must lie below the reported level count: if the device reports 1, only quality 0
    // passes.
    if (volume || cube || t.MipLevels != 1 || t.ArraySize != 1 || (!rt && !ds) || t.Usage != D3D11_USAGE_DEFAULT ||
        device->CheckMultisampleQualityLevels(t.Format, t.Samples, &levels) != S_OK || t.Quality >= levels) {
      return E_INVALIDARG;
    }
  } else if (t.Quality != 0) {
    return E_INVALIDARG;
  }
  switch (t.Usage) {
    case D3D11_USAGE_STAGING:
      if (t.Bind != 0) return E_INVALIDARG;
      break;
    case D3D11_USAGE_DYNAMIC:
      if (rt || ds || t.MipLevels != 1 || t.ArraySize != 1) return E_INVALIDARG;
      break;
    case D3D11_USAGE_IMMUTABLE:
      if (data == nullptr || rt || ds) return E_INVALIDARG;
      break;
    default:
      break;
  }
  // Initial data is refused where the texture can be filled only by rendering or clearing:
  // multisampled and depth targets.
  if (data != nullptr && (t.Samples > 1 || ds)) return E_INVALIDARG;
  // The layout comes before ValidData, which compares the caller's pitches with it. The byte total
  // sizes the CPU memory later.
  size_t bytes = LayOut(t);
  if (data != nullptr && !ValidData(t, data)) return E_INVALIDARG;
  if (out == nullptr) return S_FALSE;

  // Two pointers to one object: made reaches the fields, object reaches Release. They can differ
  // in address, which is why the result is cast back to the concrete class and then to its
  // interface before it becomes a void pointer.
  TextureData* made;
  IUnknown* object;
  if (volume) {
    auto* texture = new (std::nothrow) Texture3D(device);
    made = texture;
    object = texture;
  } else {
    auto* texture = new (std::nothrow) Texture2D(device);
    made = texture;
    object = texture;
  }
  if (made == nullptr) return E_OUTOFMEMORY;
  // Copies the checked fields and the layout in one go. Owner, Mapped and Memory are set after it,
  // since the assignment would overwrite them.
  static_cast<TextureData&>(*made) = t;
  made->Owner = device;
  made->Mapped.assign(made->SubCount(), static_cast<D3D11_MAP>(0));
  if (made->Usage == D3D11_USAGE_STAGING || made->Usage == D3D11_USAGE_DYNAMIC) made->Memory.assign(bytes, 0);
  // Staging textures skip GL altogether. AllocateGl relies on Subs, which the assignment above has
  // already copied in.
  if (made->Usage != D3D11_USAGE_STAGING && !AllocateGl(*made)) {
    object->Release();
    return E_OUTOFMEMORY;
  }
  if (data != nullptr) {
    // The data array is in subresource order, the same order as Subs, so one index serves both.
    for (UINT i = 0; i < made->SubCount(); ++i) {
      const SubLayout& s = made->Subs[i];
      D3D11_WriteBox(*made, i, 0, 0, 0, s.Width, s.Height, s.Depth, static_cast<const uint8_t*>(data[i].pSysMem),
                     data[i].SysMemPitch, data[i].SysMemSlicePitch);
      if (made->Usage == D3D11_USAGE_DYNAMIC) {
        for (UINT row = 0; row < D3D11_RowCount(made->Info, s.Height) * s.Depth; ++row) {
          std::memcpy(&made->Memory[s.Offset + row * s.RowPitch],
                      static_cast<const uint8_t*>(data[i].pSysMem) + row * data[i].SysMemPitch, s.RowPitch);
        }
      }
    }
  }
  *out = volume ? static_cast<void*>(static_cast<ID3D11Texture3D*>(static_cast<Texture3D*>(made)))
                : static_cast<void*>(static_cast<ID3D11Texture2D*>(static_cast<Texture2D*>(made)));
  return S_OK;
}

// ---- views

namespace {

// The view format's storage must be the texture's: the same format, or the
// typed face of a typeless depth texture.
bool SameStorage(DXGI_FORMAT view, const TextureData& t) {
  if (view == t.Format) return true;
  // The typed faces come in pairs: one for sampling depth in a shader, one for writing it as a
  // depth target. The creators check afterwards that the face suits the kind of view.
  if (t.Format == DXGI_FORMAT_R24G8_TYPELESS) return view == DXGI_FORMAT_R24_UNORM_X8_TYPELESS || view == DXGI_FORMAT_D24_UNORM_S8_UINT;
  if (t.Format == DXGI_FORMAT_R32_TYPELESS) return view == DXGI_FORMAT_R32_FLOAT || view == DXGI_FORMAT_D32_FLOAT;
  return false;
}

// A mip range [first, first + count) inside the texture; UINT_MAX counts to the end.
bool MipRange(const TextureData& t, UINT first, UINT count, ViewData* v) {
  if (first >= t.MipLevels) return false;
  // With 5 levels and first 2, an open count becomes 3, while an explicit 4 is refused. Comparing
  // with the remainder instead of adding first and count keeps large values from wrapping round.
  if (count == 0xFFFFFFFFu) count = t.MipLevels - first;
  if (count == 0 || count > t.MipLevels - first) return false;
  v->FirstMip = first;
  v->MipCount = count;
  return true;
}

// Like MipRange but without an open count: 0xFFFFFFFF is larger than any remainder and is refused.
bool SliceRange(const TextureData& t, UINT first, UINT count, ViewData* v) {
  if (first >= t.ArraySize || count == 0 || count > t.ArraySize - first) return false;
  v->FirstSlice = first;
  v->SliceCount = count;
  return true;
}

// Makes the view of the checked range (S_FALSE when no pointer was given).
template <typename Interface, typename Desc>
HRESULT MakeView(Device* device, ID3D11Resource* resource, TextureData* t, const Desc& desc, const IID& iid,
                 DXGI_FORMAT format, const ViewData& range, Interface** out) {
  if (out == nullptr) return S_FALSE;
  // The new view's first reference passes to the caller; its constructor has already taken one on
  // the resource.
  auto* view = new (std::nothrow) View<Interface, Desc>(device, resource, t, desc, iid);
  if (view == nullptr) return E_OUTOFMEMORY;
  view->Format = format, view->FirstMip = range.FirstMip, view->MipCount = range.MipCount;
  view->FirstSlice = range.FirstSlice, view->SliceCount = range.SliceCount;
  *out = view;
  return S_OK;
}

}  // namespace

HRESULT D3D11_CreateSRV(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                        ID3D11ShaderResourceView** out) {
  if (out != nullptr) *out = nullptr;
  TextureData* t = D3D11_TextureOf(resource);
  // A null resource, a buffer and a texture from another device all end here, the first two
  // because the cast gives null.
  if (t == nullptr || t->Owner != device || (t->Bind & D3D11_BIND_SHADER_RESOURCE) == 0) return E_INVALIDARG;
  bool cube = (t->Misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  if (desc == nullptr) {
    d.Format = t->Format;
    if (t->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    } else if (t->Samples > 1) {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else if (cube) {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
    } else if (t->ArraySize > 1) {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      d.Texture2DArray = D3D11_MIP_ARRAY_RANGE{0, t->MipLevels, 0, t->ArraySize};
    } else {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    }
    // One write serves the 2D, cube and 3D cases, which read the same range through their own
    // members of the descriptor. Multisampled views have no mip range, and arrays were filled
    // above.
    if (d.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2DARRAY && d.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2DMS) {
      d.Texture2D = D3D11_MIP_RANGE{0, t->MipLevels};
    }
  } else {
    d = *desc;
    if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = t->Format;
  }
  const FormatInfo* f = D3D11_FindFormat(d.Format);
  if (f == nullptr || !SameStorage(d.Format, *t) || (device->Support(d.Format) & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) == 0) {
    return E_INVALIDARG;
  }
  ViewData v;
  bool volume = t->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  bool ok = false;
  switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      ok = !volume && !cube && t->Samples == 1 && t->ArraySize == 1 && MipRange(*t, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels, &v);
      // Writes the resolved count back, so that GetDesc reports actual levels and not an open
      // count.
      if (ok) d.Texture2D.MipLevels = v.MipCount;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      // Cubes are not excluded, so their six faces can also be viewed as slices of an array.
      ok = !volume && t->Samples == 1 && MipRange(*t, d.Texture2DArray.MostDetailedMip, d.Texture2DArray.MipLevels, &v) &&
           SliceRange(*t, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize, &v);
      if (ok) d.Texture2DArray.MipLevels = v.MipCount;
      break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
      ok = cube && MipRange(*t, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels, &v);
      // Both assignments belong to the if, joined by the comma. A cube view always covers the six
      // faces, so the slice count is set here without a range check.
      if (ok) d.TextureCube.MipLevels = v.MipCount, v.SliceCount = 6;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      ok = t->Samples > 1;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
      ok = volume && MipRange(*t, d.Texture3D.MostDetailedMip, d.Texture3D.MipLevels, &v);
      if (ok) d.Texture3D.MipLevels = v.MipCount;
      break;
    default:
      break;
  }
  if (!ok) return E_INVALIDARG;
  return MakeView(device, resource, t, d, IID_ID3D11ShaderResourceView, d.Format, v, out);
}

HRESULT D3D11_CreateRTV(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                        ID3D11RenderTargetView** out) {
  if (out != nullptr) *out = nullptr;
  TextureData* t = D3D11_TextureOf(resource);
  if (t == nullptr || t->Owner != device || (t->Bind & D3D11_BIND_RENDER_TARGET) == 0) return E_INVALIDARG;
  D3D11_RENDER_TARGET_VIEW_DESC d{};
  if (desc == nullptr) {
    // Also catches cubes, which have 6 slices; a face is reached with an explicit array view.
    if (t->ArraySize > 1) return E_INVALIDARG;  // one slice per view: layered targets are not offered
    d.Format = t->Format;
    d.ViewDimension = t->Samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
  } else {
    d = *desc;
    if (d.Format == DXGI_FORMAT_UNKNOWN) d.Format = t->Format;
  }
  // A render target cannot be a volume, which D3D11_CreateTexture already refuses, so the cases
  // below need not test for one.
  if (!SameStorage(d.Format, *t) || (device->Support(d.Format) & D3D11_FORMAT_SUPPORT_RENDER_TARGET) == 0) return E_INVALIDARG;
  ViewData v;
  bool ok = false;
  switch (d.ViewDimension) {
    case D3D11_RTV_DIMENSION_TEXTURE2D:
      ok = t->Samples == 1 && t->ArraySize == 1 && d.Texture2D.MipSlice < t->MipLevels;
      v.FirstMip = d.Texture2D.MipSlice;
      break;
    case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
      // The view names one slice, and SliceRange checks that it exists. Slice 5 of a cube is its
      // last face; slice 6 is refused.
      ok = t->Samples == 1 && d.Texture2DArray.MipSlice < t->MipLevels && d.Texture2DArray.ArraySize == 1 &&
           SliceRange(*t, d.Texture2DArray.FirstArraySlice, 1, &v);
      v.FirstMip = d.Texture2DArray.MipSlice;
      break;
    case D3D11_RTV_DIMENSION_TEXTURE2DMS:
      ok = t->Samples > 1;
      break;
    default:
      break;
  }
  if (!ok) return E_INVALIDARG;
  return MakeView(device, resource, t, d, IID_ID3D11RenderTargetView, d.Format, v, out);
}

HRESULT D3D11_CreateDSV(Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                        ID3D11DepthStencilView** out) {
  if (out != nullptr) *out = nullptr;
  TextureData* t = D3D11_TextureOf(resource);
  if (t == nullptr || t->Owner != device || (t->Bind & D3D11_BIND_DEPTH_STENCIL) == 0) return E_INVALIDARG;
  D3D11_DEPTH_STENCIL_VIEW_DESC d{};
  if (desc == nullptr) {
    // A typeless depth texture has no single depth format to fall back on, so its view needs a
    // descriptor that names one.
    if (t->ArraySize > 1 || t->Info->Kind != kDepth) return E_INVALIDARG;
    d.Format = t->Format;
    d.ViewDimension = t->Samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  } else {
    d = *desc;
  }
  const FormatInfo* f = D3D11_FindFormat(d.Format);
  // The kind test keeps out the sampling faces that SameStorage accepts, such as R32_FLOAT over
  // R32_TYPELESS. Unlike the other two creators, this one does not replace an unknown format with
  // the texture's.
  if (f == nullptr || f->Kind != kDepth || !SameStorage(d.Format, *t) || (d.Flags & ~3u) != 0) return E_INVALIDARG;
  ViewData v;
  bool ok = false;
  switch (d.ViewDimension) {
    case D3D11_DSV_DIMENSION_TEXTURE2D:
      ok = t->Samples == 1 && t->ArraySize == 1 && d.Texture2D.MipSlice < t->MipLevels;
      v.FirstMip = d.Texture2D.MipSlice;
      break;
    case D3D11_DSV_DIMENSION_TEXTURE2DMS:
      // Mip and slice fields are left at their defaults, as a multisampled texture has one of
      // each.
      ok = t->Samples > 1;
      break;
    default:
      break;
  }
  if (!ok) return E_INVALIDARG;
  return MakeView(device, resource, t, d, IID_ID3D11DepthStencilView, d.Format, v, out);
}

}  // namespace d3d11
