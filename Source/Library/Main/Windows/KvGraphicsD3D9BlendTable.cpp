// Korvan: the Direct3D 9 back end's blend data: one row of factors,
// operations and flags per blend mode, the map of custom factor indices, and
// the texture-stage table (stage set x texture kind x vertex colour flag x
// vertex alpha flag x alpha variant), built once from its composition rules.
#include <array>
#include <cstring>
#include <initializer_list>

#include "KvGraphicsD3D9State.h"

namespace {

constexpr int ZERO = D3DBLEND_ZERO, ONE = D3DBLEND_ONE, SRCCOLOR = D3DBLEND_SRCCOLOR,
              INVSRCCOLOR = D3DBLEND_INVSRCCOLOR, SRCALPHA = D3DBLEND_SRCALPHA, INVSRCALPHA = D3DBLEND_INVSRCALPHA,
              DESTALPHA = D3DBLEND_DESTALPHA, INVDESTALPHA = D3DBLEND_INVDESTALPHA, DESTCOLOR = D3DBLEND_DESTCOLOR,
              INVDESTCOLOR = D3DBLEND_INVDESTCOLOR;
constexpr int ADD = D3DBLENDOP_ADD, REVSUB = D3DBLENDOP_REVSUBTRACT;

// The row's position is the mode number, and Derive refers to rows 0, 1, 3, 14, 16 and 32 by
// number, so rows must not be moved. Rows 0, 6 and 7 have blending off and -1 for factors that
// stay untouched. Rows 17 to 22 take the source with ONE because their stage sets 4 to 6 already
// multiply colour by vertex alpha. The factors of row 32 are replaced by the custom ones.
const D3D9BlendRow kRows[KV_D3D9_BLEND_ROWS] = {
    /* 0 */ {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},
    /* 1 */ {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 0, 1, 0, 0, 1},
    /* 2 */ {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 0, 1},
    /* 3 */ {INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 0, 1},
    /* 4 */ {ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 0, 1, 0, 0, 0},
    /* 5 */ {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 0, 1},
    /* 6 */ {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},
    /* 7 */ {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},
    /* 8 */ {ZERO, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0, 0},
    /* 9 */ {INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 0, 0},
    /* 10 */ {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 2, 1, 0, 0, 1},
    /* 11 */ {ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 1, 1, 0, 0, 1},
    /* 12 */ {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 3, 1, 0, 0, 1},
    /* 13 */ {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 3, 1, 0, 0, 1},
    /* 14 */ {ONE, ZERO, ADD, ONE, ZERO, ADD, 0, 1, 0, 0, 0},
    /* 15 */ {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0, 0},
    /* 16 */ {SRCALPHA, ONE, REVSUB, SRCALPHA, ONE, REVSUB, 0, 1, 0, 0, 1},
    /* 17 */ {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 4, 1, 0, 0, 1},
    /* 18 */ {ONE, ONE, ADD, ONE, ONE, ADD, 4, 1, 0, 0, 1},
    /* 19 */ {ONE, ONE, REVSUB, ONE, ONE, REVSUB, 4, 1, 0, 0, 1},
    /* 20 */ {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 5, 1, 0, 0, 1},
    /* 21 */ {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 6, 1, 0, 0, 1},
    /* 22 */ {ONE, ONE, ADD, ONE, ONE, ADD, 6, 1, 0, 0, 1},
    /* 23 */ {ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0, 1, 0, 0, 0},
    /* 24 */ {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0, 0},
    /* 25 */ {ONE, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0, 0},
    /* 26 */ {DESTCOLOR, INVSRCALPHA, ADD, ZERO, ONE, ADD, 0, 1, 1, 0, 0},
    /* 27 */ {ZERO, INVSRCCOLOR, ADD, ZERO, INVSRCALPHA, ADD, 0, 1, 1, 0, 0},
    /* 28 */ {SRCALPHA, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 1, 0, 0},
    /* 29 */ {SRCALPHA, ONE, ADD, ONE, ONE, ADD, 0, 1, 1, 0, 0},
    /* 30 */ {DESTCOLOR, INVSRCALPHA, ADD, INVSRCALPHA, INVSRCALPHA, ADD, 0, 1, 1, 0, 0},
    /* 31 */ {ONE, INVSRCCOLOR, ADD, INVSRCCOLOR, INVSRCCOLOR, ADD, 0, 1, 1, 0, 0},
    /* 32 */ {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 0, 1, 0, 0, 0},
    /* 33 */ {ZERO, ONE, ADD, ONE, ZERO, ADD, 0, 1, 1, 0, 0},
    /* 34 */ {ZERO, ONE, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0, 0},
    /* 35 */ {ZERO, ONE, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0, 0},
    /* 36 */ {ZERO, SRCALPHA, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0, 0},
    /* 37 */ {ZERO, SRCALPHA, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0, 0},
};

// Indices 6 to 9 put destination colour before destination alpha, the reverse of the D3DBLEND
// numbering, so an index cannot be turned into a factor by adding 1. The first five entries must
// keep their places, because Derive maps custom blend operations through them too.
const int kFactorMap[11] = {ZERO, ONE, SRCCOLOR, INVSRCCOLOR, SRCALPHA, INVSRCALPHA,
                            DESTCOLOR, INVDESTCOLOR, DESTALPHA, INVDESTALPHA, D3DBLEND_SRCALPHASAT};

// ---- the stage table

// Arguments: texture, diffuse, current, factor, specular; complemented and
// alpha-replicated forms.
constexpr int16_t T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR, S = D3DTA_SPECULAR;
// The complement flag makes the stage read 1 - x, which is how the inverting sets 2 and 5 get
// their colour.
constexpr int16_t Tn = D3DTA_TEXTURE | D3DTA_COMPLEMENT, Cn = D3DTA_CURRENT | D3DTA_COMPLEMENT;
// Alpha replicate copies the vertex alpha into all colour channels, so a colour multiply by it
// scales the colour by alpha.
constexpr int16_t Da = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;

// One operation with its arguments; SELECTARG1 and SELECTARG2 leave the
// unused argument alone.
struct Op {
  int16_t op, arg1, arg2;
};
Op Sel1(int16_t a) { return {D3DTOP_SELECTARG1, a, -1}; }
Op Sel2(int16_t b) { return {D3DTOP_SELECTARG2, -1, b}; }
Op Mod(int16_t a, int16_t b) { return {D3DTOP_MODULATE, a, b}; }
Op Mod4(int16_t a, int16_t b) { return {D3DTOP_MODULATE4X, a, b}; }
Op Add(int16_t a, int16_t b) { return {D3DTOP_ADD, a, b}; }
// The result is a - b; swapping the arguments changes it.
Op Sub(int16_t a, int16_t b) { return {D3DTOP_SUBTRACT, a, b}; }
// Gives a times the factor's alpha plus b times the rest, so a is the input that a rising ratio
// brings in.
Op BlendFactor(int16_t a, int16_t b) { return {D3DTOP_BLENDFACTORALPHA, a, b}; }
Op BlendCurrent(int16_t a, int16_t b) { return {D3DTOP_BLENDCURRENTALPHA, a, b}; }

struct St {
  int coord;
  Op colour, alpha;
};

using Entry = std::array<D3D9StageRecord, 16>;
using Stages = std::initializer_list<St>;

struct Table {
  // Indexed by stage set, texture kind (0 single, 1 cross-fade, 2 wipe, 3 alpha mask), vertex
  // colour flag, vertex alpha flag and alpha variant: 336 entries of 16 records each.
  Entry entries[7][4][2][2][3];
  Table();
};

// Joins the parts into one run of stages, so that combinations can share a common beginning and
// add their own closing stages. An empty list gives an entry with count 0.
void Fill(Entry& e, std::initializer_list<Stages> parts) {
  for (D3D9StageRecord& r : e) {
    r = D3D9StageRecord{0, -1, 0, -1, -1, -1, -1, -1, -1};
  }
  int n = 0;
  for (const Stages& part : parts) {
    for (const St& s : part) {
      if (n >= 16) break;
      D3D9StageRecord& r = e[static_cast<size_t>(n++)];
      r.texCoordIndex = s.coord;
      r.resultTemp = 0;
      r.colourOp = s.colour.op, r.colourArg1 = s.colour.arg1, r.colourArg2 = s.colour.arg2;
      r.alphaOp = s.alpha.op, r.alphaArg1 = s.alpha.arg1, r.alphaArg2 = s.alpha.arg2;
    }
  }
  // The count travels in the first record's texture field, which the table has no other use for;
  // CopyStages takes it out again.
  e[0].texture = static_cast<uint64_t>(n);
}

Table::Table() {
  for (int set = 0; set < 7; ++set) {
    for (int colour = 0; colour < 2; ++colour) {
      for (int alpha = 0; alpha < 2; ++alpha) {
        for (int variant = 0; variant < 3; ++variant) {
          // Single texture.
          {
            const int16_t t = (set == 2 || set == 5) ? Tn : T;
            Op c;
            bool second = false;
            switch (set) {
              case 0: case 1: case 2: c = colour ? Mod(t, D) : Sel1(t); break;
              case 3: c = Mod4(T, D); break;
              case 4: case 5:
                // One stage can multiply by one diffuse argument only. With the alpha flag alone,
                // a single multiply by replicated alpha is enough; with both flags the colour
                // comes first and a second stage applies the alpha.
                c = colour ? Mod(t, D) : (alpha ? Mod(t, Da) : Sel1(t));
                second = colour && alpha;
                break;
              default: c = Mod4(T, D); second = alpha; break;
            }
            // Variant 0 takes alpha from the vertex alone. The others use the texture's alpha,
            // multiplied by the vertex alpha when that flag is set, and are alike for a single
            // texture.
            Op a = variant == 0 ? Sel2(D) : (alpha ? Mod(T, D) : Sel1(T));
            St first{0, c, a};
            if (set == 1) {
              // The second stage weights the colour by its own alpha against the texture factor,
              // which Derive leaves white for a single texture. Transparent parts thus turn white,
              // the neutral value for a multiplying blend.
              Fill(entries[set][0][colour][alpha][variant], {{first, {1, BlendCurrent(C, F), Sel1(C)}}});
            } else if (second) {
              Fill(entries[set][0][colour][alpha][variant], {{first, {0, Mod(C, Da), Sel1(C)}}});
            } else {
              Fill(entries[set][0][colour][alpha][variant], {{first}});
            }
          }
          if (set == 1) {
            // Set 1 has no two-texture form; its entries have count 0.
            for (int kind = 1; kind < 4; ++kind) Fill(entries[set][kind][colour][alpha][variant], {});
            continue;
          }
          // The closing stage for sets 4 to 6: it scales the finished colour by vertex alpha and
          // passes alpha through unchanged.
          const St P{0, Mod(C, Da), Sel1(C)};
          const St modCD{0, Mod(C, D), Mod(C, D)};
          const St modInvCD{0, Mod(Cn, D), Mod(C, D)};
          // Cross-fade.
          {
            // The arrays behind these lists live as long as X and Y, to the end of this block.
            // Fill copies the values out, so nothing may keep a list beyond it.
            Stages X = {{0, Sel1(T), Sel1(T)}, {1, BlendFactor(C, T), BlendFactor(C, T)}};
            Stages Y = {{1, Sel1(T), Sel1(T)}, {0, Sub(C, T), Sub(C, T)}, {0, Mod(C, F), Mod(C, F)},
                        {0, Add(C, T), Add(C, T)}, {0, Mod4(C, D), Mod(C, D)}};
            Entry& e = entries[set][1][colour][alpha][variant];
            switch (set) {
              case 0: if (!colour && !alpha) Fill(e, {X}); else Fill(e, {X, {modCD}}); break;
              case 2: Fill(e, {X, {modInvCD}}); break;
              case 3: Fill(e, {Y}); break;
              case 4:
                if (!colour && !alpha) Fill(e, {X});
                else if (!colour) Fill(e, {X, {{0, Mod(C, Da), Mod(C, D)}}});
                else if (!alpha) Fill(e, {X, {modCD}});
                else Fill(e, {X, {modCD, P}});
                break;
              case 5:
                if (!colour && alpha) Fill(e, {X, {{0, Mod(Cn, Da), Mod(C, D)}}});
                else if (colour && alpha) Fill(e, {X, {modInvCD, P}});
                else Fill(e, {X, {modInvCD}});
                break;
              default: if (alpha) Fill(e, {Y, {P}}); else Fill(e, {Y}); break;
            }
          }
          // Alpha mask.
          {
            Stages Z0 = {{1, Sel1(T), Sel1(T)}, {0, Sel1(C), Mod(C, T)}};
            Stages Z1 = {{0, Sel1(T), Sel1(T)}, {1, Sel1(C), Mod(C, T)}};
            // W does the times-4 step in the same stage as the mask, which saves a stage but
            // leaves vertex alpha out. Z1 followed by Q covers the cases with a vertex flag set.
            Stages W = {{0, Sel1(T), Sel1(T)}, {1, Mod4(C, D), Mod(C, T)}};
            const St Q{0, Mod4(C, D), Mod(C, D)};
            Entry& e = entries[set][3][colour][alpha][variant];
            switch (set) {
              case 0: if (!colour && !alpha) Fill(e, {Z0}); else Fill(e, {Z0, {modCD}}); break;
              case 2: Fill(e, {Z1, {modInvCD}}); break;
              case 3: if (!colour && !alpha) Fill(e, {W}); else Fill(e, {Z1, {Q}}); break;
              case 4:
                if (!colour && !alpha) Fill(e, {Z0});
                else if (colour && !alpha) Fill(e, {Z0, {modCD}});
                else Fill(e, {{{1, Mod(T, Da), Sel1(T)}, {0, Sel1(C), Mod(C, T)}, modCD}});
                break;
              case 5: if (alpha) Fill(e, {Z1, {modInvCD, P}}); else Fill(e, {Z1, {modInvCD}}); break;
              default:
                if (!colour && !alpha) Fill(e, {W});
                else if (alpha) Fill(e, {Z1, {Q, P}});
                else Fill(e, {Z1, {Q}});
                break;
            }
          }
          // Wipe.
          {
            Op bAlpha = ((set == 0 || set == 4) && !colour && !alpha && variant == 0) ? Mod(T, F) : Add(T, F);
            // The wipe pattern supplies only alpha; the colour passed on is the vertex colour. For
            // a soft edge Derive replaces this alpha operation with ADD or SUBTRACT.
            const St B{0, Sel2(D), bAlpha};
            const int16_t t = (set == 2 || set == 5) ? Tn : T;
            Op K;
            switch (set) {
              case 0: case 2: K = colour ? Mod(t, D) : Sel1(t); break;
              case 3: case 6: K = Mod4(T, D); break;
              default: K = colour ? Mod(t, D) : (alpha ? Mod(t, Da) : Sel1(t)); break;
            }
            // The extra alpha multiply is wanted only where K has not done it: in set 6, and in
            // sets 4 and 5 when K already spent its argument on the vertex colour.
            const bool eModulates = set == 6 || ((set == 4 || set == 5) && colour);
            const Op E = eModulates ? Mod(C, Da) : Sel1(C);
            Entry& e = entries[set][2][colour][alpha][variant];
            if (variant == 0) {
              if (alpha && eModulates) Fill(e, {{B, {1, K, Mod(C, D)}, P}});
              else Fill(e, {{B, {1, K, Mod(C, D)}}});
            } else if (variant == 1) {
              // Derive puts the soft edge's gain on stage 1, and here the texture's alpha comes in
              // only at stage 2, after the gained value has saturated. A mask at 1.0 with gain 4
              // and texture alpha 0.5 gives 0.5; multiplied in the same stage, it would saturate
              // to 1.0. The main texture must therefore be bound at stage 2.
              Stages base = {B, {1, Sel1(C), Mod(S, C)}, {1, K, Mod(T, C)}};
              if (alpha) Fill(e, {base, {{0, E, Mod(D, C)}}});
              else Fill(e, {base});
            } else {
              Stages base = {B, {1, K, Mod(T, C)}};
              // The base stages use the texture's alpha without the vertex alpha, so a last stage
              // multiplies it in when the flag is set.
              if (alpha) Fill(e, {base, {{1, E, Mod(D, C)}}});
              else Fill(e, {base});
            }
          }
        }
      }
    }
  }
}

const Table& TheTable() {
  // Built on the first call and kept for the rest of the program, so pointers into it stay valid.
  static const Table table;
  return table;
}

}  // namespace

const D3D9BlendRow* Graphics_D3D9_BlendRow(int mode) {
  // Null for an unknown mode, which makes Derive give up before it changes anything on the device.
  return mode >= 0 && mode < KV_D3D9_BLEND_ROWS ? &kRows[mode] : nullptr;
}

int Graphics_D3D9_CustomFactor(int index) { return index >= 0 && index < 11 ? kFactorMap[index] : -1; }

const D3D9StageRecord* Graphics_D3D9_StageTableEntry(int set, int kind, int colour, int alpha, int variant) {
  // CopyStages reads the result without a null check, so the indices it is given must stay within
  // these ranges.
  if (set < 0 || set > 6 || kind < 0 || kind > 3 || colour < 0 || colour > 1 || alpha < 0 || alpha > 1 ||
      variant < 0 || variant > 2) {
    return nullptr;
  }
  return TheTable().entries[set][kind][colour][alpha][variant].data();
}
