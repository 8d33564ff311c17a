// Korvan platform layer: gdi32's faces. Face names resolve in this order:
// fonts the process added from memory (by any of their family names), then
// fontconfig, whose configuration (FONTCONFIG_FILE is honoured) gets our
// aliases for the Windows Japanese faces a game names, then fontconfig's best
// match for the language of the asked charset. Files are read whole once and
// shared by every font made from them.
#include "gdi32/Gdi32Font.h"
#include "kernel32/Kernel32.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace gdi32 {

namespace {

// Windows faces games name, and what stands in for them: the first installed
// target family, else the generic family for Japanese.
struct FaceAlias {
  std::vector<std::u16string> Names;
  // In order of preference. The fontconfig rule and the lookup in Face_Families both walk this
  // list from the front, so moving an entry changes which face wins in both.
  std::vector<const char*> Targets;
  const char* Generic;
};

const std::vector<FaceAlias>& Face_Aliases() {
  static const std::vector<FaceAlias> aliases = {
      {{u"ＭＳ ゴシック", u"MS Gothic"}, {"IPAGothic", "VL Gothic"}, "monospace"},
      {{u"ＭＳ Ｐゴシック", u"MS PGothic", u"MS UI Gothic", u"メイリオ", u"Meiryo", u"Meiryo UI"}, {"IPAPGothic"}, "sans-serif"},
      {{u"ＭＳ 明朝", u"MS Mincho"}, {"IPAMincho", "IPAGothic", "VL Gothic"}, "monospace"},
      {{u"ＭＳ Ｐ明朝", u"MS PMincho"}, {"IPAPMincho", "IPAMincho", "IPAPGothic"}, "sans-serif"},
  };
  return aliases;
}

// The faces of one added image, all reading the same copy of its bytes. Id is handed out as the
// HANDLE.
struct MemoryResource {
  uint64_t Id;
  std::vector<std::shared_ptr<GdiFace>> Faces;
};

struct FaceTable {
  // Recursive, because dropping the last reference to a face while this is held runs ~GdiFace,
  // which takes it again on the same thread.
  std::recursive_mutex Lock;  // the table, fontconfig and FreeType's library
  FT_Library Library = nullptr;
  FcConfig* Config = nullptr;
  // Set even when loading failed, so that a missing configuration is not searched for on every
  // call. Face_Reset clears it.
  bool ConfigTried = false;
  // Keyed by path and face index within the file. The table's own reference keeps a face open
  // until Face_Reset, even with no font using it.
  std::map<std::pair<std::string, int>, std::shared_ptr<GdiFace>> Files;
  std::vector<MemoryResource> Memory;
  // Only counts up, and Face_Reset leaves it alone, so a handle from before a reset cannot match
  // an image added later.
  uint64_t NextMemory = 0x6D0000;
};

FaceTable& Face_Table() {
  // Never deleted: a face released during static destruction still needs the lock in its
  // destructor.
  static FaceTable* table = new FaceTable();  // lives as long as the process
  return *table;
}

std::string Face_Utf8(const std::u16string& text) {
  std::string out;
  kernel32::Kernel32_WideToUtf8(text, &out);
  return out;
}

std::u16string Face_Wide(const char* text) { return kernel32::Kernel32_Utf8ToWide(text != nullptr ? text : ""); }

bool Face_SameName(const std::u16string& a, const std::u16string& b) {
  // An empty name in a face or alias matches nothing.
  return !a.empty() && kernel32::Kernel32_NamesEqualNoCase(a, b);
}

// The family names of the 'name' table (ids 1 and 16), UTF-16 big-endian
// records of the Unicode and Windows platforms, single bytes of the Mac one.
std::vector<std::u16string> Face_ReadNames(FT_Face face) {
  std::vector<std::u16string> names;
  // FreeType's own choice goes first, and Face_MemoryNames reports the first entry. Without it,
  // the first usable record of the table takes that place.
  if (face->family_name != nullptr) names.push_back(Face_Wide(face->family_name));
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName entry;
    if (FT_Get_Sfnt_Name(face, i, &entry) != 0 || (entry.name_id != 1 && entry.name_id != 16)) continue;
    std::u16string name;
    if (entry.platform_id == TT_PLATFORM_MICROSOFT || entry.platform_id == TT_PLATFORM_APPLE_UNICODE) {
      // Two bytes make one unit, high byte first: 0x30 0x42 gives 0x3042. The bound k + 1 leaves
      // out an odd last byte instead of reading past the record.
      for (FT_UInt k = 0; k + 1 < entry.string_len; k += 2) {
        name.push_back(static_cast<char16_t>((entry.string[k] << 8) | entry.string[k + 1]));
      }
    } else if (entry.platform_id == TT_PLATFORM_MACINTOSH && entry.encoding_id == TT_MAC_ID_ROMAN) {
      for (FT_UInt k = 0; k < entry.string_len; ++k) {
        // Only the ASCII half of Mac Roman has the same values in Unicode, so higher bytes are
        // left out of the name.
        if (entry.string[k] < 0x80) name.push_back(static_cast<char16_t>(entry.string[k]));
      }
    }
    // The same name usually recurs for several platforms and languages; it is kept once, at its
    // first position. Records of other platforms or encodings leave the name empty and end here.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The charset a face's cover stands for: Japanese kana, Hangul, Han, else Latin.
int Face_CharsetOfCover(FT_Face face) {
  // The order matters: a Japanese face normally maps the Han character 0x4E00 too, so kana must be
  // asked first or it would count as Chinese. A face with both kana and Hangul counts as Japanese.
  if (FT_Get_Char_Index(face, 0x3042) != 0) return SHIFTJIS_CHARSET;
  if (FT_Get_Char_Index(face, 0xAC00) != 0) return HANGUL_CHARSET;
  if (FT_Get_Char_Index(face, 0x4E00) != 0) return GB2312_CHARSET;
  return ANSI_CHARSET;
}

// Opens face `index` of a file image; under the table lock.
std::shared_ptr<GdiFace> Face_OpenLocked(const std::shared_ptr<const std::vector<uint8_t>>& data, int index) {
  FaceTable& t = Face_Table();
  // The library is created once and survives Face_Reset, since faces still held by fonts belong to
  // it. After a failure the next call tries again.
  if (t.Library == nullptr && FT_Init_FreeType(&t.Library) != 0) return nullptr;
  FT_Face ft = nullptr;
  // FreeType does not copy the image, so the bytes must stay in place until FT_Done_Face; the Data
  // reference stored below sees to that.
  if (FT_New_Memory_Face(t.Library, data->data(), static_cast<FT_Long>(data->size()), index, &ft) != 0) return nullptr;
  // FT_Get_Char_Index looks in the active charmap, so this must come before Face_CharsetOfCover.
  FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
  auto face = std::make_shared<GdiFace>();
  face->Data = data;
  face->Face = ft;
  face->Scalable = FT_IS_SCALABLE(ft);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF. Then, or when the class is 0, the
  // bold style flag decides between 700 and 400.
  face->Weight = os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass != 0
                     ? os2->usWeightClass
                     : ((ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  face->Italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  face->LanguageCharset = Face_CharsetOfCover(ft);
  face->Names = Face_ReadNames(ft);
  // The blob borrows the bytes and has no destroy callback, so HarfBuzz never frees them; they
  // live as long as Data does.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data->data()), static_cast<unsigned>(data->size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  face->Hb = hb_face_create(blob, static_cast<unsigned>(index));
  // The HarfBuzz face holds its own reference to the blob, so only ours is dropped here.
  hb_blob_destroy(blob);
  return face;
}

// Null means the file could not be opened. An empty file gives an empty vector, which FreeType
// then refuses in Face_OpenLocked.
std::shared_ptr<const std::vector<uint8_t>> Face_ReadFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  auto data = std::make_shared<std::vector<uint8_t>>();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data->insert(data->end(), chunk, chunk + n);
  std::fclose(file);
  return data;
}

// The table lock must be held. Failures are not remembered, so a file that could not be read or
// opened is tried again on the next request. Two faces of one collection are separate entries,
// each with its own copy of the file.
std::shared_ptr<GdiFace> Face_OfFileLocked(const std::string& path, int index) {
  FaceTable& t = Face_Table();
  auto key = std::make_pair(path, index);
  auto found = t.Files.find(key);
  if (found != t.Files.end()) return found->second;
  auto data = Face_ReadFile(path);
  if (data == nullptr) return nullptr;
  auto face = Face_OpenLocked(data, index);
  if (face != nullptr) t.Files[key] = face;
  return face;
}

std::string Face_AliasConfig() {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const FaceAlias& alias : Face_Aliases()) {
    for (const std::u16string& name : alias.Names) {
      xml += "<match target=\"pattern\"><test qual=\"any\" name=\"family\"><string>" + Face_Utf8(name) +
             "</string></test><edit name=\"family\" mode=\"prepend\" binding=\"strong\">";
      for (const char* target : alias.Targets) xml += std::string("<string>") + target + "</string>";
      xml += std::string("<string>") + alias.Generic + "</string></edit>";
      // Replaces the language taken from the charset: an aliased name asks for a Japanese face
      // even when the LOGFONTW says ANSI_CHARSET.
      xml += "<edit name=\"lang\" mode=\"assign\" binding=\"strong\"><string>ja</string></edit></match>\n";
    }
  }
  xml += "</fontconfig>\n";
  return xml;
}

// Our fontconfig configuration, read on first use; under the table lock.
FcConfig* Face_ConfigLocked() {
  FaceTable& t = Face_Table();
  if (!t.ConfigTried) {
    t.ConfigTried = true;
    // This configuration is not made fontconfig's current one, so the calls that list, substitute
    // or match must be given it explicitly.
    t.Config = FcInitLoadConfigAndFonts();  // FONTCONFIG_FILE names another configuration
    if (t.Config != nullptr) {
      std::string xml = Face_AliasConfig();
      FcConfigParseAndLoadFromMemory(t.Config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
    }
  }
  return t.Config;
}

const char* Face_LanguageOfCharset(int charset) {
  switch (charset) {
    // DEFAULT_CHARSET counts as Japanese here; charsets without a case of their own ask for
    // English.
    case SHIFTJIS_CHARSET: case DEFAULT_CHARSET: return "ja";
    case HANGUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    default: return "en";
  }
}

std::u16string Face_RequestedName(const LOGFONTW& log) {
  std::u16string name;
  // The array bound matters as well as the terminator, since a name may fill all LF_FACESIZE
  // units.
  for (int i = 0; i < LF_FACESIZE && log.lfFaceName[i] != 0; ++i) name.push_back(log.lfFaceName[i]);
  if (!name.empty() && name[0] == u'@') name.erase(0, 1);  // vertical faces are the same faces here
  return name;
}

std::vector<BYTE> Face_CharsetsOfLangs(FcLangSet* langs) {
  std::vector<BYTE> charsets;
  if (langs != nullptr) {
    static const struct {
      const char* Lang;
      BYTE Charset;
    } kLangs[] = {{"ja", SHIFTJIS_CHARSET}, {"ko", HANGUL_CHARSET}, {"zh-cn", GB2312_CHARSET},
                  {"zh-tw", CHINESEBIG5_CHARSET}, {"en", ANSI_CHARSET}};
    for (const auto& l : kLangs) {
      // Only an exact match counts. A face for zh-tw alone compares to zh-cn as the same language
      // in a different territory, and so is not listed under GB2312_CHARSET.
      if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(l.Lang)) == FcLangEqual) charsets.push_back(l.Charset);
    }
  }
  // The result is never empty, so each family has at least one charset to be listed under.
  if (charsets.empty()) charsets.push_back(ANSI_CHARSET);
  return charsets;
}

// Every installed family, one entry per family (its regular style when it
// has one); `names` receives every name of each family.
std::vector<GdiFamily> Face_ListLocked(std::vector<std::vector<std::u16string>>* names) {
  // families and *names run in parallel: entry i of one belongs to entry i of the other. The
  // caller passes *names empty, and both must grow together.
  std::vector<GdiFamily> families;
  FcConfig* config = Face_ConfigLocked();
  if (config == nullptr) return families;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_LANG, FC_OUTLINE, FC_WEIGHT, FC_SLANT,
                                          FC_SPACING, nullptr);
  FcFontSet* set = FcFontList(config, all, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  if (set == nullptr) return families;
  std::map<std::u16string, size_t> index;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    std::vector<std::u16string> familyNames;
    std::u16string listed;
    FcChar8* value = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &value) == FcResultMatch; ++k) {
      familyNames.push_back(Face_Wide(reinterpret_cast<const char*>(value)));
      FcChar8* lang = nullptr;
      // The language at position k describes the family name at position k. The first name tagged
      // "ja" becomes the listed one.
      if (listed.empty() && FcPatternGetString(p, FC_FAMILYLANG, k, &lang) == FcResultMatch &&
          std::string(reinterpret_cast<const char*>(lang)) == "ja") {
        listed = familyNames.back();
      }
    }
    if (familyNames.empty()) continue;
    if (listed.empty()) listed = familyNames[0];
    GdiFamily family;
    family.Name = listed;
    if (FcPatternGetString(p, FC_STYLE, 0, &value) == FcResultMatch) family.Style = Face_Wide(reinterpret_cast<const char*>(value));
    FcLangSet* langs = nullptr;
    FcPatternGetLangSet(p, FC_LANG, 0, &langs);
    family.Charsets = Face_CharsetsOfLangs(langs);
    FcBool outline = FcTrue;
    FcPatternGetBool(p, FC_OUTLINE, 0, &outline);
    family.Scalable = outline == FcTrue;
    double weight = FC_WEIGHT_REGULAR;
    // When the pattern holds neither a double nor an integer, the weight stays regular, which
    // converts to 400.
    if (FcPatternGetDouble(p, FC_WEIGHT, 0, &weight) != FcResultMatch) {
      int w = FC_WEIGHT_REGULAR;
      if (FcPatternGetInteger(p, FC_WEIGHT, 0, &w) == FcResultMatch) weight = w;
    }
    family.Weight = FcWeightToOpenType(static_cast<int>(weight));
    int slant = FC_SLANT_ROMAN, spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    FcPatternGetInteger(p, FC_SPACING, 0, &spacing);
    family.Italic = slant != FC_SLANT_ROMAN;
    // FC_MONO and the character cell spacing above it count as fixed; dual width, which lies
    // below, does not.
    family.FixedPitch = spacing >= FC_MONO;
    // Styles are joined by their first family name, not by the listed one.
    auto at = index.find(familyNames[0]);
    if (at == index.end()) {
      index[familyNames[0]] = families.size();
      families.push_back(family);
      names->push_back(familyNames);
    } else {
      GdiFamily& kept = families[at->second];
      // Upright beats italic whatever the weights; with equal slant the weight nearer 400 wins. A
      // kept Bold (distance 300) gives way to Regular (distance 0), while 300 against 500 is a tie
      // and keeps the earlier entry.
      bool better = (!family.Italic && kept.Italic) ||
                    (family.Italic == kept.Italic && std::abs(family.Weight - 400) < std::abs(kept.Weight - 400));
      if (better) {
        // The kept charsets must be taken over before the assignment below overwrites them.
        family.Charsets.insert(family.Charsets.end(), kept.Charsets.begin(), kept.Charsets.end());
        kept = family;
      } else {
        kept.Charsets.insert(kept.Charsets.end(), family.Charsets.begin(), family.Charsets.end());
      }
      auto& charsets = kept.Charsets;
      // std::unique removes only neighbours that are equal, so the sort has to come first.
      std::sort(charsets.begin(), charsets.end());
      charsets.erase(std::unique(charsets.begin(), charsets.end()), charsets.end());
      for (const std::u16string& n : familyNames) {
        auto& list = (*names)[at->second];
        if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
      }
    }
  }
  // Frees the patterns and the strings they own; Face_Wide has already copied the names out.
  FcFontSetDestroy(set);
  return families;
}

}  // namespace

// Runs when the last holder lets go, be it a font or the table. Members are destroyed after this
// body, so Data still holds the bytes while HarfBuzz and FreeType close their faces.
GdiFace::~GdiFace() {
  std::lock_guard<std::recursive_mutex> hold(Face_Table().Lock);
  if (Hb != nullptr) hb_face_destroy(Hb);
  if (Face != nullptr) FT_Done_Face(Face);
}

std::shared_ptr<GdiFace> Face_Match(const LOGFONTW& log) {
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  std::u16string name = Face_RequestedName(log);
  // The image added first wins, and weight and italic are not compared: a name match alone returns
  // the face.
  for (const MemoryResource& resource : t.Memory) {
    for (const auto& face : resource.Faces) {
      for (const std::u16string& own : face->Names) {
        if (Face_SameName(own, name)) return face;
      }
    }
  }
  FcConfig* config = Face_ConfigLocked();
  if (config == nullptr) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Face_Utf8(name).c_str()));
  // A weight of 0 means no preference and becomes 400. FcWeightFromOpenType then converts to
  // fontconfig's own scale, where 700 is 200.
  int weight = log.lfWeight > 0 ? std::min<int>(log.lfWeight, 1000) : FW_NORMAL;
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, log.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(Face_LanguageOfCharset(log.lfCharSet)));
  FcPatternAddLangSet(pattern, FC_LANG, langs);
  FcLangSetDestroy(langs);
  // Both substitutions must come before FcFontMatch: this one applies the configuration's rules
  // and our aliases, the next fills in what is still unset.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  std::shared_ptr<GdiFace> face;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The low 16 bits are the face's number in the file; the high bits select a named instance of
    // a variable font. Masking them makes all instances share one cached face. The path belongs to
    // the match, so it is used before the match is destroyed.
    face = Face_OfFileLocked(reinterpret_cast<const char*>(file), index & 0xFFFF);
  }
  FcPatternDestroy(match);
  return face;
}

std::vector<GdiFamily> Face_Families(const std::u16string* name) {
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  std::vector<std::vector<std::u16string>> names;
  // The list is built anew from fontconfig on each call; nothing is cached here.
  std::vector<GdiFamily> all = Face_ListLocked(&names);
  if (name == nullptr) {
    all.erase(std::remove_if(all.begin(), all.end(), [](const GdiFamily& f) { return !f.Name.empty() && f.Name[0] == u'@'; }),
              all.end());
    // Sorting breaks the pairing of all with names, which is harmless only because this branch
    // returns without using names.
    std::sort(all.begin(), all.end(), [](const GdiFamily& a, const GdiFamily& b) { return a.Name < b.Name; });
    return all;
  }
  std::vector<GdiFamily> found;
  if (name->empty() || (*name)[0] == u'@') return found;
  for (size_t i = 0; i < all.size(); ++i) {
    for (const std::u16string& own : names[i]) {
      if (Face_SameName(own, *name)) {
        found.push_back(all[i]);
        // The caller gets back the name it asked with, not the one the family is listed under.
        found.back().Name = *name;
        return found;
      }
    }
  }
  // Reached only when no installed family bears the name itself, so a real face takes precedence
  // over its alias. With only VL Gothic installed, "MS Mincho" passes over IPAMincho and IPAGothic
  // and returns VL Gothic's entry renamed to "MS Mincho".
  for (const FaceAlias& alias : Face_Aliases()) {
    if (std::none_of(alias.Names.begin(), alias.Names.end(), [&](const std::u16string& n) { return Face_SameName(n, *name); })) {
      continue;
    }
    for (const char* target : alias.Targets) {
      for (size_t i = 0; i < all.size(); ++i) {
        if (Face_SameName(names[i][0], Face_Wide(target))) {
          found.push_back(all[i]);
          found.back().Name = *name;
          return found;
        }
      }
    }
    for (const GdiFamily& family : all) {  // the generic family: any Japanese face
      if (std::find(family.Charsets.begin(), family.Charsets.end(), SHIFTJIS_CHARSET) != family.Charsets.end()) {
        found.push_back(family);
        found.back().Name = *name;
        return found;
      }
    }
  }
  return found;
}

HANDLE Face_AddMemory(const void* data, DWORD size, DWORD* count) {
  // The caller may free its buffer once this returns, since the faces read from this copy.
  auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  MemoryResource resource{t.NextMemory++, {}};
  auto first = Face_OpenLocked(copy, 0);
  // Face 0 must open, as its num_faces tells how many the image holds. Later faces that fail are
  // skipped, so the reported count can be lower than that.
  if (first == nullptr) return nullptr;
  long faces = first->Face->num_faces;
  resource.Faces.push_back(first);
  for (long i = 1; i < faces && i < 256; ++i) {
    auto face = Face_OpenLocked(copy, static_cast<int>(i));
    if (face != nullptr) resource.Faces.push_back(face);
  }
  *count = static_cast<DWORD>(resource.Faces.size());
  t.Memory.push_back(resource);
  return reinterpret_cast<HANDLE>(resource.Id);
}

BOOL Face_RemoveMemory(HANDLE handle) {
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  for (auto it = t.Memory.begin(); it != t.Memory.end(); ++it) {
    if (reinterpret_cast<HANDLE>(it->Id) == handle) {
      // Faces that no font holds are closed right here, within the lock.
      t.Memory.erase(it);  // fonts made from its faces keep them
      return TRUE;
    }
  }
  return FALSE;
}

std::vector<std::u16string> Face_MemoryNames(HANDLE handle) {
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  std::vector<std::u16string> names;
  for (const MemoryResource& resource : t.Memory) {
    if (reinterpret_cast<HANDLE>(resource.Id) != handle) continue;
    // A face without names still gets an empty entry, so positions match the resource's faces.
    for (const auto& face : resource.Faces) names.push_back(face->Names.empty() ? std::u16string() : face->Names[0]);
  }
  return names;
}

void Face_Reset() {
  FaceTable& t = Face_Table();
  std::lock_guard<std::recursive_mutex> hold(t.Lock);
  // Only the table's references go; a face still used by a font stays open, while the next request
  // for its file reads it afresh.
  t.Files.clear();
  t.Memory.clear();
  if (t.Config != nullptr) FcConfigDestroy(t.Config);
  t.Config = nullptr;
  // Lets the next Face_ConfigLocked load the configuration again, also after an earlier failure.
  t.ConfigTried = false;
}

}  // namespace gdi32
