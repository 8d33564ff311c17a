// Korvan: lights and the material of non-model 3D drawing. Lights live in a
// table of 4,096 records of the graphics core's own (handle kind 11); changes
// are only recorded, and Graphics_ApplyLights hands the enabled lights to the
// device slots when a lit draw or a query needs them. Leans on the tracked
// allocator, the log and the back-end dispatch.
#include <cmath>
#include <initializer_list>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "Windows/KvGraphicsWin.h"

namespace {

// A handle packs the slot into bits 0 to 17, the check value into bits 18 to 25 and the kind into
// bits 26 to 30. Slot 5 with check 3 gives 5 | (0xB03 << 18) = 738983941. Graphics_AddLight builds
// this layout and Lookup takes it apart, so the two must change together.
constexpr int kSlotBits = 18;
constexpr int kSlotMask = (1 << kSlotBits) - 1;

// Turns a handle into its record, or null; the handle-taking calls below rely on it for
// validation. The tests run in order: sign and kind, slot within the table, a record present, and
// last the check value, which tells a deleted light's old handle from a newer light in the same
// slot.
LightHandleData* Lookup(int handle) {
  if (handle < 0 || ((handle >> 26) & 0x1F) != KV_HANDLE_KIND_LIGHT) return nullptr;
  const int slot = handle & kSlotMask;
  // The 18 slot bits can hold up to 262143, far beyond the table's 4096 entries, so the bound must
  // be tested before indexing.
  if (slot >= KV_LIGHT_SLOTS) return nullptr;
  LightHandleData* light = GraphicsSystem.lights[slot];
  if (light == nullptr || light->check != ((handle >> kSlotBits) & 0xFF)) return nullptr;
  return light;
}

// Read afresh on each call, so the SetDefault and GetDefault functions follow whichever light is
// the default now. If that handle no longer names a record, Lookup refuses it and they fail as for
// any bad handle.
int DefaultLight() { return GraphicsSystem.defaultLight; }

// Marks a light and the table changed, and the draw settings.
void Touch(LightHandleData* light) {
  // Both levels are needed: the table flag gets Graphics_ApplyLights past its early return, and
  // the light's own flag makes it resend a light whose device slot stays the same.
  light->changed = 1;
  GraphicsSystem.lightsChanged = 1;
  GraphicsSystem.drawSettingsChanged = 1;
}

// The caller's alpha is dropped and stored as 0, so a colour that was set reads back with a = 0,
// while an untouched light still reports the alpha given in Graphics_AddLight.
D3DCOLORVALUE ColorOf(LightColor c) { return D3DCOLORVALUE{c.r, c.g, c.b, 0.0f}; }
LightColor FromColor(const D3DCOLORVALUE& c) { return LightColor{c.r, c.g, c.b, c.a}; }
D3DVECTOR VectorOf(Vector3F v) { return D3DVECTOR{v.x, v.y, v.z}; }
Vector3F FromVector(const D3DVECTOR& v) { return Vector3F{v.x, v.y, v.z}; }
// Scales to length 1: (0, -3, 4) has length 5 and becomes (0, -0.6, 0.8). The vector must not be
// zero, since the length is the divisor.
D3DVECTOR Normalised(Vector3F v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return D3DVECTOR{v.x / length, v.y / length, v.z / length};
}

// Returned by the colour and vector getters for an invalid handle, as they have no separate error
// result.
constexpr LightColor kBadColor{-1, -1, -1, -1};
constexpr Vector3F kBadVector{-1, -1, -1};

// Applies change to the light's record; -1 for an invalid handle.
template <class Edit>
int Modify(int handle, Edit&& change) {
  // The edit runs only on a valid record and Touch follows it, so a setter built on this cannot
  // forget the change flags. Nothing reaches the device here.
  LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  change(light->light);
  Touch(light);
  return 0;
}

// Each Make function writes only the fields its kind uses. The rest keep the defaults of a new
// light or, when the default light is converted, whatever was set before.
void MakeDirectional(D3DLIGHT9& l, Vector3F direction) {
  l.Type = KV_LIGHT_DIRECTIONAL;
  l.Direction = Normalised(direction);
}
void MakePoint(D3DLIGHT9& l, Vector3F position, float range, float a0, float a1, float a2) {
  l.Type = KV_LIGHT_POINT;
  l.Position = VectorOf(position);
  l.Range = range;
  l.Attenuation0 = a0, l.Attenuation1 = a1, l.Attenuation2 = a2;
}
void MakeSpot(D3DLIGHT9& l, Vector3F position, Vector3F direction, float outer, float inner, float range, float a0,
              float a1, float a2) {
  l.Type = KV_LIGHT_SPOT;
  l.Position = VectorOf(position);
  // The direction keeps the length it was given, unlike in MakeDirectional and SetLightAim, so
  // GetLightAim returns it unscaled.
  l.Direction = VectorOf(direction);
  // Phi is the outer cone angle and Theta the inner one, as in Direct3D 9. SetLightConeAngles and
  // GetLightConeAngles use the same pairing.
  l.Phi = outer;
  l.Theta = inner;
  l.Range = range;
  l.Falloff = 1.0f;
  l.Attenuation0 = a0, l.Attenuation1 = a1, l.Attenuation2 = a2;
}

// A new light with the creator's parameters, or -1.
template <class Make>
int Create(Make&& make) {
  // Graphics_AddLight has already marked the record changed, and lights are sent only later, so
  // the parameters filled in afterwards need no second Touch. Looking the result up again also
  // covers a failed creation, whatever value that returned.
  const int handle = Graphics_AddLight();
  LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  make(light->light);
  return handle;
}

}  // namespace

// Takes slots in rising order and searches for holes only once the used range has reached the end
// of the table. A slot freed in the middle therefore stays empty until then, which also delays its
// reuse under a new check value.
int Graphics_AddLight() {
  GraphicsSystemState& g = GraphicsSystem;
  int slot = g.lightUsedRange;
  if (slot >= KV_LIGHT_SLOTS) {
    // The range is exhausted, so the first hole left by a deletion is taken. With none, the table
    // is truly full and creation fails.
    slot = 0;
    while (slot < KV_LIGHT_SLOTS && g.lights[slot] != nullptr) slot++;
    if (slot == KV_LIGHT_SLOTS) {
      LogWriteUtf16(u"ライトの数が上限の 4096 に達しています\n");
      return -1;
    }
  }
  auto* light = static_cast<LightHandleData*>(KV_CALLOC(sizeof(LightHandleData)));
  if (light == nullptr) return LogWriteUtf16(u"ライト用のメモリの確保に失敗しました\n");
  D3DLIGHT9& l = light->light;
  l.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  l.Specular = D3DCOLORVALUE{1, 1, 1, 1};
  l.Ambient = D3DCOLORVALUE{0.33f, 0.33f, 0.33f, 0.33f};
  l.Range = 2000.0f;
  l.Falloff = 1.0f;
  l.Attenuation0 = 0.1f;
  l.Theta = 2.0f;
  l.Phi = 2.0f;
  // No device slot yet. As Graphics_ApplyLights numbers device slots from 0, -1 never matches and
  // the light is sent on its first use.
  light->deviceSlot = -1;
  light->check = g.lightNextCheck;
  // Check values run from 0 to 254 and then start again at 0, so an old handle can match a new
  // light in its slot only after 255 further creations.
  g.lightNextCheck = g.lightNextCheck >= 254 ? 0 : g.lightNextCheck + 1;
  // 0xB00 is kind 11 placed just above the 8 check bits; after the shift it lands in bits 26 to
  // 30, leaving the sign bit clear so that a valid handle is never negative.
  light->handle = slot | ((light->check | 0xB00) << kSlotBits);
  g.lights[slot] = light;
  g.lightCount++;
  // Only a slot appended at the end extends the range; a hole found by the search lies inside it
  // already.
  if (slot == g.lightUsedRange) g.lightUsedRange++;
  light->enabled = 1;
  Touch(light);
  return light->handle;
}

int CreateDirectionalLight(Vector3F direction) {
  return Create([&](D3DLIGHT9& l) { MakeDirectional(l, direction); });
}
int CreatePointLight(Vector3F position, float range, float a0, float a1, float a2) {
  return Create([&](D3DLIGHT9& l) { MakePoint(l, position, range, a0, a1, a2); });
}
int CreateSpotLight(Vector3F position, Vector3F direction, float outer, float inner, float range, float a0, float a1,
                    float a2) {
  return Create([&](D3DLIGHT9& l) { MakeSpot(l, position, direction, outer, inner, range, a0, a1, a2); });
}

// Frees the record and clears its slot, so the handle stops resolving. The device still holds the
// light until the next Graphics_ApplyLights, which the flags set here request.
int DeleteLight(int handle) {
  LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  const int slot = handle & kSlotMask;
  g.lightCount--;
  // The range falls back to 0 only when no light is left and this one held the highest used slot.
  // In other cases it stays, and the empty slots below it are skipped as null.
  if (slot == g.lightUsedRange - 1 && g.lightCount == 0) g.lightUsedRange = 0;
  KV_FREE(light);
  g.lights[slot] = nullptr;
  // The flags are set directly because Touch would write to the record just freed.
  g.lightsChanged = 1;
  g.drawSettingsChanged = 1;
  return 0;
}

int DeleteAllLights() {
  GraphicsSystemState& g = GraphicsSystem;
  for (int slot = 0; slot < g.lightUsedRange; slot++) {
    LightHandleData* light = g.lights[slot];
    // The default light survives. Going through DeleteLight keeps the count and flags right; if it
    // resets the used range to 0 the loop ends early, which is correct because no light remains by
    // then.
    if (light != nullptr && light->handle != g.defaultLight) DeleteLight(light->handle);
  }
  return 0;
}

int SetDefaultLightToDirectional(Vector3F direction) {
  return Modify(DefaultLight(), [&](D3DLIGHT9& l) { MakeDirectional(l, direction); });
}
int SetDefaultLightToPoint(Vector3F position, float range, float a0, float a1, float a2) {
  return Modify(DefaultLight(), [&](D3DLIGHT9& l) { MakePoint(l, position, range, a0, a1, a2); });
}
int SetDefaultLightToSpot(Vector3F position, Vector3F direction, float outer, float inner, float range, float a0,
                          float a1, float a2) {
  return Modify(DefaultLight(),
                [&](D3DLIGHT9& l) { MakeSpot(l, position, direction, outer, inner, range, a0, a1, a2); });
}
// Changes the kind alone and leaves position, direction, range and cone as they were. The check
// takes KV_LIGHT_POINT as the lowest kind and KV_LIGHT_DIRECTIONAL as the highest, so the
// constants must keep that order.
int SetLightKind(int light, int type) {
  if (type < KV_LIGHT_POINT || type > KV_LIGHT_DIRECTIONAL) return -1;
  return Modify(light, [&](D3DLIGHT9& l) { l.Type = type; });
}
int SetLightDiffuse(int light, LightColor c) { return Modify(light, [&](D3DLIGHT9& l) { l.Diffuse = ColorOf(c); }); }
int SetDefaultLightDiffuse(LightColor c) { return SetLightDiffuse(DefaultLight(), c); }
int SetLightSpecular(int light, LightColor c) {
  return Modify(light, [&](D3DLIGHT9& l) { l.Specular = ColorOf(c); });
}
int SetDefaultLightSpecular(LightColor c) { return SetLightSpecular(DefaultLight(), c); }
int SetLightAmbient(int light, LightColor c) { return Modify(light, [&](D3DLIGHT9& l) { l.Ambient = ColorOf(c); }); }
int SetDefaultLightAmbient(LightColor c) { return SetLightAmbient(DefaultLight(), c); }
int SetLightAim(int light, Vector3F direction) {
  return Modify(light, [&](D3DLIGHT9& l) { l.Direction = Normalised(direction); });
}
int SetDefaultLightAim(Vector3F direction) { return SetLightAim(DefaultLight(), direction); }
int SetLightLocation(int light, Vector3F position) {
  return Modify(light, [&](D3DLIGHT9& l) { l.Position = VectorOf(position); });
}
int SetDefaultLightLocation(Vector3F position) { return SetLightLocation(DefaultLight(), position); }
int SetLightRange(int light, float range, float a0, float a1, float a2) {
  return Modify(light, [&](D3DLIGHT9& l) {
    l.Range = range;
    l.Attenuation0 = a0, l.Attenuation1 = a1, l.Attenuation2 = a2;
  });
}
int SetDefaultLightRange(float range, float a0, float a1, float a2) {
  return SetLightRange(DefaultLight(), range, a0, a1, a2);
}
int SetLightConeAngles(int light, float outer, float inner) {
  return Modify(light, [&](D3DLIGHT9& l) {
    l.Phi = outer;
    l.Theta = inner;
    l.Falloff = 1.0f;
  });
}
int SetDefaultLightConeAngles(float outer, float inner) { return SetLightConeAngles(DefaultLight(), outer, inner); }
int SetLightEnabled(int handle, int enable) {
  LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  // An unchanged value returns early and so avoids a needless pass over the table. The value is
  // compared and stored as given, and GetLightEnabled returns it unchanged.
  if (light->enabled == enable) return 0;
  light->enabled = enable;
  // A disabled light gives up its device slot, which another light may take over. Forgetting the
  // number makes the light be sent in full when it is enabled again.
  if (!enable) light->deviceSlot = -1;
  Touch(light);
  return 0;
}
int SetDefaultLightEnabled(int enable) { return SetLightEnabled(DefaultLight(), enable); }
int SetLightShadowMapUse(int handle, int shadowMap, int use) {
  LightHandleData* light = Lookup(handle);
  // The unsigned cast folds both bounds into one test: -1 becomes a huge value and is refused like
  // 3, leaving 0, 1 and 2.
  if (light == nullptr || static_cast<unsigned>(shadowMap) > 2u) return -1;
  // Stored inverted: 1 means the light ignores that shadow map.
  light->shadowMapExcluded[shadowMap] = use == 0;
  Touch(light);
  return 0;
}
int SetDefaultLightShadowMapUse(int shadowMap, int use) { return SetLightShadowMapUse(DefaultLight(), shadowMap, use); }

int GetLightKind(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? light->light.Type : -1;
}
int GetDefaultLightKind() { return GetLightKind(DefaultLight()); }
int GetLightEnabled(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? light->enabled : -1;
}
int GetDefaultLightEnabled() { return GetLightEnabled(DefaultLight()); }
LightColor GetLightDiffuse(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? FromColor(light->light.Diffuse) : kBadColor;
}
LightColor GetDefaultLightDiffuse() { return GetLightDiffuse(DefaultLight()); }
LightColor GetLightSpecular(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? FromColor(light->light.Specular) : kBadColor;
}
LightColor GetDefaultLightSpecular() { return GetLightSpecular(DefaultLight()); }
LightColor GetLightAmbient(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? FromColor(light->light.Ambient) : kBadColor;
}
LightColor GetDefaultLightAmbient() { return GetLightAmbient(DefaultLight()); }
Vector3F GetLightLocation(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? FromVector(light->light.Position) : kBadVector;
}
Vector3F GetDefaultLightLocation() { return GetLightLocation(DefaultLight()); }
Vector3F GetLightAim(int handle) {
  const LightHandleData* light = Lookup(handle);
  return light != nullptr ? FromVector(light->light.Direction) : kBadVector;
}
Vector3F GetDefaultLightAim() { return GetLightAim(DefaultLight()); }
// Each output pointer may be null when the caller does not want that value. On an invalid handle
// none of them is written.
int GetLightRange(int handle, float* range, float* a0, float* a1, float* a2) {
  const LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  if (range != nullptr) *range = light->light.Range;
  if (a0 != nullptr) *a0 = light->light.Attenuation0;
  if (a1 != nullptr) *a1 = light->light.Attenuation1;
  if (a2 != nullptr) *a2 = light->light.Attenuation2;
  return 0;
}
int GetDefaultLightRange(float* range, float* a0, float* a1, float* a2) {
  return GetLightRange(DefaultLight(), range, a0, a1, a2);
}
int GetLightConeAngles(int handle, float* outer, float* inner) {
  const LightHandleData* light = Lookup(handle);
  if (light == nullptr) return -1;
  if (outer != nullptr) *outer = light->light.Phi;
  if (inner != nullptr) *inner = light->light.Theta;
  return 0;
}
int GetDefaultLightConeAngles(float* outer, float* inner) { return GetLightConeAngles(DefaultLight(), outer, inner); }

int GetEnabledLightCount() {
  // Setters only record changes, so the count is stale while the flag is set. This query may
  // therefore send lights to the device.
  if (GraphicsSystem.lightsChanged) Graphics_ApplyLights();
  return GraphicsSystem.lightEnabledCount;
}

int GetEnabledLight(int index) {
  // Negative indexes fail here too, through the unsigned cast. The limit is needed besides the
  // count below, because lightEnabledCount can grow past the entries kept in lightEnabledList.
  if (static_cast<unsigned>(index) > 255u) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (g.lightsChanged) Graphics_ApplyLights();
  if (index >= g.lightEnabledCount) return -1;
  // The list holds table slots, not handles, so the handle is fetched from the record.
  const LightHandleData* light = g.lights[g.lightEnabledList[index]];
  return light != nullptr ? light->handle : -1;
}

int EnableLighting(int enable) {
  GraphicsSystem.lightingOff = enable == 0;
  Backend_SetLighting(enable);
  // Makes the next Graphics_ApplyLights walk the table again, though it still resends only lights
  // that changed or moved to another device slot.
  GraphicsSystem.lightsChanged = 1;
  GraphicsSystem.drawSettingsChanged = 1;
  return 0;
}

int SetGlobalAmbient(LightColor color) {
  // Red, green and blue are limited to 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0; alpha passes
  // unchanged. The result goes straight to the back end, with no copy or change flag kept here.
  auto unit = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  const float rgba[4] = {unit(color.r), unit(color.g), unit(color.b), color.a};
  Backend_SetAmbientLight(rgba);
  return 0;
}

int SetMaterial(const D3DMATERIAL9* material) {
  if (material == nullptr) return -1;
  MaterialValues& m = GraphicsSystem.material;
  auto copy = [](float* out, const D3DCOLORVALUE& c) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; };
  copy(m.diffuse, material->Diffuse);
  copy(m.ambient, material->Ambient);
  copy(m.specular, material->Specular);
  copy(m.emissive, material->Emissive);
  m.power = material->Power;
  // The values are copied, so the caller's structure need not outlive the call; the flags let a
  // later draw pick them up.
  GraphicsSystem.materialChanged = 1;
  GraphicsSystem.drawSettingsChanged = 1;
  return 0;
}
int SetMaterialUseVertexDiffuse(int use) {
  GraphicsSystem.vertexDiffuseOff = use == 0;
  GraphicsSystem.drawSettingsChanged = 1;
  return 0;
}
int SetMaterialUseVertexSpecular(int use) {
  GraphicsSystem.vertexSpecularOff = use == 0;
  GraphicsSystem.drawSettingsChanged = 1;
  return 0;
}

// Gives enabled lights consecutive device slots from 0, directional first, then spot, then point,
// and in table order within a kind. With a point light in slot 0, a directional in 1 and a spot in
// 2, the device slots are 2, 0 and 1.
int Graphics_ApplyLights() {
  GraphicsSystemState& g = GraphicsSystem;
  // Done before the early return, so the lighting switch reaches the back end even when no light
  // changed.
  Backend_SetLighting(g.lightingOff ? 0 : 1);
  if (!g.lightsChanged && !g.lightsForceResend) return 0;
  const int previousLast = g.lightLastDeviceSlot;
  g.lightLastDeviceSlot = -1;
  g.lightEnabledCount = 0;
  int k = 0;
  for (int type : {KV_LIGHT_DIRECTIONAL, KV_LIGHT_SPOT, KV_LIGHT_POINT}) {
    int seen = 0;
    // seen counts the records met in this pass, of whatever kind, so the walk stops once all
    // lightCount of them are found instead of reading 4096 entries. This relies on lightCount
    // matching the non-null slots exactly.
    for (int slot = 0; slot < KV_LIGHT_SLOTS && seen < g.lightCount; slot++) {
      LightHandleData* light = g.lights[slot];
      if (light == nullptr) continue;
      seen++;
      if (!light->enabled || light->light.Type != type) continue;
      // Lights beyond the list's capacity are still sent and counted; only the list stops growing.
      if (k < KV_LIGHT_ENABLED_LIST) g.lightEnabledList[k] = slot;
      // Sends only what differs. Disabling the directional light in the example above moves the
      // spot from device slot 1 to 0 and the point from 2 to 1, so both are sent again although
      // their parameters are the same.
      if (light->deviceSlot != k || light->changed || g.lightsForceResend) {
        light->deviceSlot = k;
        light->changed = 0;
        Backend_SetLight(k, &light->light);
        Backend_EnableLight(k, 1);
      }
      g.lightLastDeviceSlot = k;
      g.lightEnabledCount = k + 1;
      k++;
    }
  }
  // Turns off device slots used last time but not now. If the last slot was 2 and is now 1, only
  // slot 2 is disabled; with no lights left the loop starts at 0 and clears them all.
  for (int i = g.lightLastDeviceSlot + 1; i <= previousLast; i++) Backend_EnableLight(i, 0);
  g.lightsChanged = 0;
  g.lightsForceResend = 0;
  g.drawSettingsChanged = 1;
  Backend_RefreshShadowLightFlags();
  return 0;
}
