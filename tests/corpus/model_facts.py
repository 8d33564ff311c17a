#!/usr/bin/env python3
"""An independent reader of the public model files of the corpus test.

Reads PMX 2.0, PMD 1.0, VMD, MQO/MQOZ and DirectX .x (text and binary) from
their public format descriptions, shares nothing with the library, and prints
as JSON, for every file below the folder given, what the library's model
queries must report once the file is loaded:

  frames, meshes, materials, triangle_lists, triangles,
  bbox ([min xyz, max xyz] of the vertices that are drawn, at rest),
  anim_sets ([{total_time, targets: [[key count of each key set]]}]).

How the loader turns file records into these figures (its counting rules) is
said in plain words where each figure is counted below.
"""
import json
import math
import os
import re
import struct
import sys
import zlib

# ---------------------------------------------------------------- shared rules

MAX_BONES_PER_LIST = 54   # the load settings' default bones per triangle list
LIST_INDEX_ROOM = 65500   # a triangle list holds fewer than this many indices


def rigid_lists(triangles):
    """Triangle lists of one material of a mesh that no bone moves: as many
    lists as 65500 indices go into the triangles' indices, rounded up."""
    return (3 * triangles + LIST_INDEX_ROOM - 1) // LIST_INDEX_ROOM


def skinned_lists(faces):
    """Triangle lists of one material of a skinned mesh. faces: (triangles,
    kind, bones in ascending skin-weight order) per face in face order.

    A face's kind comes from the most bones that move any one of its corners:
    1 to 4 a four-bone face, 5 to 8 an eight-bone face, more a free-bone face.
    Four- and eight-bone faces go into lists of their kind, each list holding
    at most 54 bones: a face goes into the first list that already holds all
    its bones and has room for its indices; else into the first list with
    room that can take its missing bones (bones are added one by one, in
    ascending order, while the list has fewer than 54; those added stay even
    when the face does not fit in the end); else a new list is started.
    Free-bone faces share lists by index room only.
    """
    lists = {1: [], 2: []}
    free = 0
    for tris, kind, bones in faces:
        if kind == 3:
            free += tris
            continue
        table = lists[kind]
        placed = False
        for bone_set, count in table:
            if (count[0] + tris) * 3 < LIST_INDEX_ROOM and all(b in bone_set for b in bones):
                count[0] += tris
                placed = True
                break
        if placed:
            continue
        if len(bones) > MAX_BONES_PER_LIST:
            raise ValueError("a face moved by more bones than a list holds")
        if not table:
            table.append((set(), [0]))
        while not placed:
            for bone_set, count in table:
                if (count[0] + tris) * 3 >= LIST_INDEX_ROOM:
                    continue
                for b in bones:
                    if b not in bone_set:
                        if len(bone_set) >= MAX_BONES_PER_LIST:
                            break
                        bone_set.add(b)
                if all(b in bone_set for b in bones):
                    count[0] += tris
                    placed = True
                    break
            if not placed:
                table.append((set(), [0]))
    return len(lists[1]) + len(lists[2]) + rigid_lists(free)


class Mesh:
    """One mesh as the loader builds it before conversion.

    positions: [(x, y, z)] in the space of the model (at rest);
    faces: [(corner position indices, material slot)];
    slots: the number of material slots (0: the conversion gives it the
    model's "NoMaterial");
    weights: None for a mesh no bone moves, else per position a dict
    {bone: weight}; only weights above 0 move a position.
    """

    def __init__(self, positions, faces, slots, weights=None):
        self.positions = positions
        self.faces = faces
        self.slots = slots
        self.weights = weights


def convert(meshes, frames, materials, anim_sets=None):
    """The conversion's counts over the meshes of a model.

    - Every mesh gives one model mesh per material slot (one when it has none,
      which then takes "NoMaterial": a model with no material at all, or with a
      mesh without one, gets that material added to its list).
    - A polygon of n corners is n - 2 triangles.
    - In a skinned mesh a face none of whose corners a bone moves is left out.
    - Triangle lists: per model mesh, rigid_lists or skinned_lists above.
    - The bounding box spans the positions of the triangles that are kept.
    """
    model_meshes = 0
    lists = 0
    triangles = 0
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    needs_default = materials == 0
    for mesh in meshes:
        slots = mesh.slots
        if slots == 0:
            needs_default = True
            slots = 1
        model_meshes += slots
        per_slot = [[] for _ in range(slots)]
        for corners, slot in mesh.faces:
            per_slot[slot if mesh.slots else 0].append(corners)
        for faces in per_slot:
            if mesh.weights is None:
                n = sum(len(c) - 2 for c in faces)
                lists += rigid_lists(n)
                triangles += n
                kept = faces
            else:
                planned = []
                kept = []
                for corners in faces:
                    moved = [sum(1 for w in mesh.weights[p].values() if w > 0) for p in corners]
                    most = max(moved)
                    if most == 0:
                        continue
                    kind = 1 if most <= 4 else 2 if most <= 8 else 3
                    bones = sorted({b for p in corners for b, w in mesh.weights[p].items() if w > 0})
                    planned.append((len(corners) - 2, kind, bones))
                    kept.append(corners)
                lists += skinned_lists(planned)
                triangles += sum(t for t, _, _ in planned)
            for corners in kept:
                for p in corners:
                    for a in range(3):
                        v = mesh.positions[p][a]
                        lo[a] = min(lo[a], v)
                        hi[a] = max(hi[a], v)
    return {
        "frames": frames,
        "meshes": model_meshes,
        "materials": materials + (1 if needs_default else 0),
        "triangle_lists": lists,
        "triangles": triangles,
        "bbox": [lo, hi] if triangles else None,
        "anim_sets": anim_sets or [],
    }


class Reader:
    """Little-endian reads from a byte string that refuse to run past its end."""

    formats = {}

    def __init__(self, data, at=0):
        self.data = data
        self.at = at

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise ValueError("past the end")
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def unpack(self, fmt):
        packed = Reader.formats.get(fmt)
        if packed is None:
            packed = Reader.formats[fmt] = struct.Struct("<" + fmt)
        if self.at + packed.size > len(self.data):
            raise ValueError("past the end")
        values = packed.unpack_from(self.data, self.at)
        self.at += packed.size
        return values

    def one(self, fmt):
        return self.unpack(fmt)[0]


# ---------------------------------------------------------------- PMX and PMD

def split_morph_mesh(positions, faces, weights, morph_vertices, slot_count):
    """The PMX and PMD readers move every face that touches a morphed vertex
    into a second mesh (the morph mesh; its material slots in order of first
    use); the main mesh keeps the other faces and all its material slots."""
    morph = set(morph_vertices)
    main, moved = [], []
    for corners, slot in faces:
        (moved if any(p in morph for p in corners) else main).append((corners, slot))
    order = []
    for _, slot in moved:
        if slot not in order:
            order.append(slot)
    moved = [(c, order.index(s)) for c, s in moved]
    return [Mesh(positions, main, slot_count, weights), Mesh(positions, moved, len(order), weights)]


def mmd_facts(positions, weights, triangles, face_counts, bones, morph_vertices):
    """PMX and PMD alike: one mesh on a "Mesh" frame, one frame per bone.
    Each material covers the next ceil(face index count / 3) triangles; one
    with no faces takes no slot of the mesh but is a material of the model.
    Vertex morphs split the mesh in two (split_morph_mesh)."""
    faces, slots, next_face = [], 0, 0
    for count in face_counts:
        n = (count + 2) // 3
        for corners in triangles[next_face:next_face + n]:
            faces.append((corners, slots))
        next_face += n
        if count:
            slots += 1
    if morph_vertices:
        meshes = split_morph_mesh(positions, faces, weights, morph_vertices, slots)
    else:
        meshes = [Mesh(positions, faces, slots, weights)]
    for m in meshes:
        m.weights = m.weights if bones else None
    return convert(meshes, 1 + bones, len(face_counts))


def pmx_facts(data):
    r = Reader(data)
    if r.take(4) != b"PMX ":
        raise ValueError("not PMX")
    r.take(4)
    header = r.take(r.one("B"))
    encoding, extra_uv, vsize, tsize, msize, bsize, morph_size, body_size = header[:8]
    index_fmt = {1: "b", 2: "h", 4: "i"}
    vertex_fmt = {1: "B", 2: "H", 4: "I"}

    def text():
        return r.take(r.one("i"))

    def index(size):
        return r.one(index_fmt[size])

    for _ in range(4):
        text()
    positions, weights = [], []
    for _ in range(r.one("i")):
        positions.append(r.unpack("3f"))
        r.take(12 + 8 + 16 * extra_uv)
        kind = r.one("B")
        w = {}
        if kind == 0:
            pairs = [(index(bsize), 1.0)]
        elif kind in (1, 3):
            b0, b1 = index(bsize), index(bsize)
            w0 = r.one("f")
            pairs = [(b0, w0), (b1, 1.0 - w0)]
            if kind == 3:
                r.take(36)
        elif kind == 2:
            bones = [index(bsize) for _ in range(4)]
            pairs = list(zip(bones, r.unpack("4f")))
        else:
            raise ValueError("weight type")
        for b, x in pairs:
            if b >= 0:
                w[b] = w.get(b, 0.0) + x
        weights.append(w)
        r.take(4)
    face_indices = [r.one(vertex_fmt[vsize]) for _ in range(r.one("i"))]
    triangles = [tuple(face_indices[i:i + 3]) for i in range(0, len(face_indices) // 3 * 3, 3)]
    for _ in range(r.one("i")):
        text()
    materials = r.one("i")
    face_counts = []
    for _ in range(materials):
        text(); text()
        r.take(16 + 12 + 4 + 12 + 1 + 16 + 4)
        index(tsize); index(tsize)
        r.take(1)
        shared = r.one("B")
        r.take(1) if shared else index(tsize)
        text()
        face_counts.append(r.one("i"))
    bones = r.one("i")
    for _ in range(bones):
        text(); text()
        r.take(12)
        index(bsize)
        r.take(4)
        flags = r.one("H")
        r.take(bsize if flags & 1 else 12)
        if flags & 0x300:
            index(bsize); r.take(4)
        if flags & 0x400:
            r.take(12)
        if flags & 0x800:
            r.take(24)
        if flags & 0x2000:
            r.take(4)
        if flags & 0x20:
            index(bsize); r.take(8)
            for _ in range(r.one("i")):
                index(bsize)
                if r.one("B") == 1:
                    r.take(24)
    morph_vertices = []
    for _ in range(r.one("i")):
        text(); text()
        r.take(1)
        kind = r.one("B")
        for _ in range(r.one("i")):
            if kind == 0:
                index(morph_size); r.take(4)
            elif kind == 1:
                v = r.one(vertex_fmt[vsize])
                r.take(12)
                if v not in morph_vertices:
                    morph_vertices.append(v)
            elif kind == 2:
                index(bsize); r.take(28)
            elif 3 <= kind <= 7:
                r.one(vertex_fmt[vsize]); r.take(16)
            elif kind == 8:
                index(msize); r.take(1 + 28 * 4)
            else:
                break
    for _ in range(r.one("i")):  # display frames
        text(); text()
        r.take(1)
        for _ in range(r.one("i")):
            target = r.one("B")
            if target == 0:
                index(bsize)
            elif target == 1:
                index(morph_size)
    for _ in range(r.one("i")):  # rigid bodies
        text(); text()
        index(bsize)
        r.take(1 + 2 + 1 + 36 + 20 + 1)
    for _ in range(r.one("i")):  # joints
        text(); text()
        r.take(1)
        index(body_size); index(body_size)
        r.take(8 * 12)
    return mmd_facts(positions, weights, triangles, face_counts, bones, morph_vertices)


def pmd_read(data):
    """The parts of a PMD file the facts and the triangle list are made of:
    positions, weights, triangles (three position indices each), face index
    counts per material, bone count, morph vertices."""
    r = Reader(data)
    if r.take(3) != b"Pmd":
        raise ValueError("not PMD")
    r.take(4 + 20 + 256)
    positions, weights = [], []
    for _ in range(r.one("I")):
        x, y, z, _, _, _, _, _, b0, b1, w0, _ = r.unpack("8f2H2B")
        positions.append((x, y, z))
        if b0 == b1:
            weights.append({b0: 1.0})
        else:
            weights.append({b0: w0 / 100.0, b1: (100 - w0) / 100.0})
    face_indices = r.unpack("%dH" % r.one("I"))
    triangles = [tuple(face_indices[i:i + 3]) for i in range(0, len(face_indices) // 3 * 3, 3)]
    materials = r.one("I")
    face_counts = []
    for _ in range(materials):
        r.take(46)
        face_counts.append(r.one("I"))
        r.take(20)
    bones = r.one("H")
    r.take(39 * bones)
    for _ in range(r.one("H")):
        r.take(4)
        links = r.one("B")
        r.take(6 + 2 * links)
    skins = r.one("H")
    morph_vertices = []
    for s in range(skins):
        r.take(20)
        n = r.one("I")
        r.take(1)
        for _ in range(n):
            v, _, _, _ = r.unpack("I3f")
            if s == 0:
                morph_vertices.append(v)
    r.take(2 * r.one("B"))   # skin display list
    frame_names = r.one("B")
    r.take(50 * frame_names)
    # The later sections are optional: each one whose start lies at the end
    # of the file is absent, with all after it; one that starts but is cut
    # makes a damaged file.
    if r.at < len(data):
        r.take(3 * r.one("I"))   # bone display list
    if r.at < len(data):
        if r.one("B"):           # English names
            r.take(20 + 256 + 20 * bones + (20 * (skins - 1) if skins >= 2 else 0) + 50 * frame_names)
    if r.at < len(data):
        r.take(1000)             # toon file names
    if r.at < len(data):
        r.take(83 * r.one("I"))  # rigid bodies
        if r.at < len(data):
            r.take(124 * r.one("I"))  # joints
    return positions, weights, triangles, face_counts, bones, morph_vertices if skins >= 2 else []


def pmd_facts(data):
    return mmd_facts(*pmd_read(data))


def pmd_triangles(data):
    """Every triangle of a PMD file at rest, three corners (x, y, z) each, in
    file order: the model's triangles in its own space."""
    positions, _, triangles, _, _, _ = pmd_read(data)
    return [[list(positions[i]) for i in t] for t in triangles]


# ---------------------------------------------------------------- VMD alone

def vmd_facts(data):
    """A motion loaded alone: one animation set "Anim000" whose total time is
    the motion's last key frame (bone, face and camera keys alike). No frame
    exists for bone or face keys to drive, so those animations are dropped;
    camera keys give a camera frame with one animation of five key sets
    (position, rotation, distance, view angle, projection), each with one key
    per whole frame from the first camera key's frame to the last one's, which
    the key reduction then thins out."""
    r = Reader(data)
    if r.take(30)[:25] != b"Vocaloid Motion Data 0002":
        raise ValueError("not VMD")
    r.take(20)
    last = 0
    for _ in range(r.one("I")):
        r.take(15)
        last = max(last, r.one("I"))
        r.take(92)
    for _ in range(r.one("I")):
        r.take(15)
        last = max(last, r.one("I"))
        r.take(4)
    cameras = []
    for _ in range(r.one("I")):
        frame, distance = r.unpack("If")
        pos = r.unpack("3f")
        rot = r.unpack("3f")
        curves = r.unpack("24b")
        view, flag = r.unpack("IB")
        cameras.append((frame, distance, pos, rot, curves, view, flag))
        last = max(last, frame)
    targets = []
    frames = 0
    if cameras:
        frames = 1
        targets.append(camera_key_sets(cameras))
    return convert([], frames, 0, [{"total_time": float(last), "targets": targets}])


def camera_key_sets(cameras):
    """The camera keys resampled once per whole frame with the VMD curves and
    then reduced as the conversion reduces key sets (see KeySet)."""
    keys = sorted(enumerate(cameras), key=lambda e: (e[1][0], e[0]))
    keys = [k for _, k in keys]

    def curve(key, c):
        b = key[4][4 * c:4 * c + 4]
        # file order x1, x2, y1, y2
        return (b[0] / 127 * 3, b[2] / 127 * 3, b[1] / 127 * 3, b[3] / 127 * 3, b[0] == b[2] and b[1] == b[3])

    def ease(s, cv):
        x1, y1, x2, y2, linear = cv
        if linear:
            return s
        t = s
        for _ in range(32):
            d = (1 - t) ** 2 * t * x1 + (1 - t) * t * t * x2 + t ** 3 - s
            if -1e-4 < d < 1e-4:
                break
            t -= d / 2
        return (1 - t) ** 2 * t * y1 + (1 - t) * t * t * y2 + t ** 3

    times, pos, rot, dist, view, proj = [], [], [], [], [], []
    for p, k in zip(keys, keys[1:]):
        for f in range(p[0], k[0]):
            s = (f - p[0]) / (k[0] - p[0])
            e = [ease(s, curve(k, c)) for c in range(6)]
            times.append(float(f))
            pos.append(tuple(f32(p[2][a] + (k[2][a] - p[2][a]) * e[a]) for a in range(3)))
            rot.append(tuple(f32(p[3][a] + (k[3][a] - p[3][a]) * e[3]) for a in range(3)))
            dist.append((f32(p[1] + (k[1] - p[1]) * e[4]),))
            dv = struct.unpack("<i", struct.pack("<I", (k[5] - p[5]) & 0xFFFFFFFF))[0]
            view.append((f32(p[5] + dv * e[5]),))
            proj.append((float(p[6]),))
    last = keys[-1]
    times.append(float(last[0]))
    pos.append(tuple(f32(v) for v in last[2]))
    rot.append(tuple(f32(v) for v in last[3]))
    dist.append((f32(last[1]),))
    view.append((float(last[5]),))
    proj.append((float(last[6]),))
    sets = [KeySet(1, times, pos), KeySet(1, times, rot), KeySet(5, times, dist), KeySet(5, times, view),
            KeySet(4, times, proj)]
    # a motion loaded alone keeps its vector key sets whole
    return KeySet.settle(sets, split_vectors=False)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---------------------------------------------------------------- MQO and MQOZ

MQO_TOKEN = re.compile(r'"[^"]*"|"|[(){}]|[^\s"(){}]+')


def mqo_tokens(text):
    """Tokens of the MQO text: quoted strings, braces and parentheses, and
    runs of other non-space characters."""
    for token in MQO_TOKEN.findall(text):
        if token == '"':
            raise ValueError("a string the file ends inside")
        yield token


def mqo_facts(data):
    if data[:4] == b"PK\x03\x04":
        r = Reader(data)
        while True:
            if r.take(4) != b"PK\x03\x04":
                raise ValueError("no .mqo entry")
            r.take(14)
            packed, size, name_length, extra = r.unpack("IIHH")
            name = r.take(name_length)
            r.take(extra)
            body = r.take(packed)
            if name.endswith(b".mqo"):
                data = zlib.decompress(body, -15)
                break
    if not data.startswith(b"Metasequoia Document"):
        raise ValueError("not MQO")
    # the text after the two header lines (bytes kept as they are)
    text = data.decode("latin-1").split("\n", 2)[2]
    toks = list(mqo_tokens(text))
    pos = 0
    file_materials = 0
    alpha_zero = set()
    objects = []

    def block(start):
        return block_in(toks, start)

    while pos < len(toks):
        word = toks[pos]
        if word == "Eof":
            break
        if word == "Material" and not file_materials:
            count = int(toks[pos + 1])
            body, pos = block(pos + 2)
            file_materials = count
            # one material a line: a name, then attributes; "col(r g b a)"
            m = -1
            for k, t in enumerate(body):
                if t.startswith('"') and (k == 0 or body[k - 1] != "("):
                    m += 1
                elif t == "col" and body[k + 6] == ")":
                    # the material's diffuse alpha is the colour's alpha
                    if float(body[k + 5]) == 0.0:
                        alpha_zero.add(m)
            continue
        if word == "Object":
            body, pos = block(pos + 2)
            objects.append(body)
            continue
        j = pos
        while toks[j] != "{":
            j += 1
        _, pos = block(j)

    # Every object is one frame with one mesh; the model's materials are the
    # file's and "NoMaterial" (always added last, used by faces without "M").
    no_material = file_materials
    meshes = []
    for body in objects:
        verts, faces = [], []
        mirror, axis = 0, 0
        k = 0
        while k < len(body):
            t = body[k]
            if t == "{":
                _, k = block_in(body, k)
                continue
            if t == "vertex":
                count = int(body[k + 1])
                vals = body[k + 3:k + 3 + 3 * count]
                verts = [(float(vals[3 * i]), float(vals[3 * i + 1]), -float(vals[3 * i + 2]))
                         for i in range(count)]
                k += 3 + 3 * count + 1
                continue
            if t == "face":
                sub, k = block_in(body, k + 2)
                faces = mqo_faces(sub, no_material)
                continue
            if t == "mirror":
                mirror = int(body[k + 1])
            if t == "mirror_axis":
                axis = int(body[k + 1])
            k += 1
        # faces with fewer than three corners are dropped; a mesh with no face
        # left, or whose only material is fully transparent, is removed.
        faces = [f for f in faces if len(f[0]) >= 3]
        used = []
        for _, mat in faces:
            if mat not in used:
                used.append(mat)
        if not faces or (len(used) == 1 and used[0] in alpha_zero):
            continue
        faces = [(c, used.index(mat)) for c, mat in faces]
        # "mirror" 1 (halves apart) and 2 (halves joined) both add mirrored
        # copies
        if mirror in (1, 2) and axis:
            verts, faces = mqo_mirror(verts, faces, axis)
        meshes.append(Mesh(verts, faces, len(used)))
    return convert(meshes, len(objects), file_materials + 1)


def block_in(tokens, start):
    """The tokens of the block opening at start (a "{", perhaps after other
    tokens), and the index after its closing brace; an IndexError when the
    text ends inside it."""
    depth, j = 0, start
    while True:
        if tokens[j] == "{":
            depth += 1
        elif tokens[j] == "}":
            depth -= 1
            if depth == 0:
                return tokens[start + 1:j], j + 1
        j += 1


def mqo_faces(tokens, no_material):
    """Faces: n V(i...) [M(m)] [UV(...)] [COL(...)] ..."""
    faces = []
    k = 0
    while k < len(tokens):
        n = int(tokens[k])
        k += 1
        corners, mat = [], no_material
        while k < len(tokens) and not tokens[k].lstrip("-").isdigit():
            key = tokens[k]
            vals = []
            k += 2  # key and "("
            while tokens[k] != ")":
                vals.append(tokens[k])
                k += 1
            k += 1
            if key == "V":
                corners = [int(v) for v in vals]
            elif key == "M":
                mat = int(vals[0])
        faces.append((corners, mat))
    return faces


def mqo_mirror(verts, faces, axis):
    """Mirrored copies: one block of vertices and faces per non-empty subset
    of the mirror axes, coordinates on those axes negated."""
    out_v = list(verts)
    out_f = list(faces)
    V = len(verts)
    j = 0
    for s in range(1, 8):
        if s & ~axis:
            continue
        j += 1
        for v in verts:
            out_v.append(tuple(-v[a] if (s >> a) & 1 else v[a] for a in range(3)))
        for corners, slot in faces:
            out_f.append(([c + j * V for c in corners], slot))
    return out_v, out_f



# ---------------------------------------------------------------- DirectX .x

class XObject:
    def __init__(self, kind, name, parent):
        self.kind, self.name, self.parent = kind, name, parent
        self.values, self.children, self.refs = [], [], []


X_TEXT_TOKEN = re.compile(r'//[^\n]*|#[^\n]*|[{}]|"[^"]*"|<[^>]*>|["<]|[^\s,;{}"<]+')


def x_text_tokens(data):
    """Text .x: braces, quoted strings, GUIDs and words; commas, semicolons
    and white space separate; comments run from // or # to the line end."""
    out = []
    for word in X_TEXT_TOKEN.findall(data.decode("latin-1"), 16):
        c = word[0]
        if c in "{}":
            out.append(word)
        elif c == '"':
            if len(word) < 2:
                raise ValueError("a string the file ends inside")
            out.append(("str", word[1:-1]))
        elif c == "<":
            if len(word) < 2:
                raise ValueError("a GUID the file ends inside")
        elif c == "#" or word.startswith("//"):
            pass
        else:
            try:
                out.append(("num", float(word)))
            except ValueError:
                out.append(("name", word))
    return out


def x_binary_tokens(data):
    """Binary .x: 16-bit token codes (name 1, string 2, integer 3, GUID 5,
    integer list 6, float list 7, braces 10 and 11, template 31, other
    punctuation and type words without data)."""
    float_size = 8 if data[12:16] == b"0064" else 4
    r = Reader(data, 16)
    out = []
    while r.at < len(data):
        code = r.one("H")
        if code == 1:
            out.append(("name", r.take(r.one("I")).decode("latin-1")))
        elif code == 2:
            out.append(("str", r.take(r.one("I")).decode("latin-1")))
            r.take(2)
        elif code == 3:
            out.append(("num", float(r.one("I"))))
        elif code == 5:
            r.take(16)
        elif code == 6:
            out.extend(("num", float(v)) for v in r.unpack("%dI" % r.one("I")))
        elif code == 7:
            count = r.one("I")
            out.extend(("num", v) for v in r.unpack("%d%s" % (count, "d" if float_size == 8 else "f")))
        elif code == 10:
            out.append("{")
        elif code == 11:
            out.append("}")
        elif code == 31:
            out.append(("name", "template"))
        elif 12 <= code <= 52:
            pass
        else:
            raise ValueError("token %d" % code)
    return out


def x_parse(data):
    """The file as a tree of data objects under a root; templates skipped."""
    if data[:4] != b"xof ":
        raise ValueError("not .x")
    tokens = x_binary_tokens(data) if data[8:11] == b"bin" else x_text_tokens(data)
    root = XObject("Frame", "XTopFrame", None)
    every = [root]
    stack = [root]
    i = 0
    while i < len(tokens):
        t = tokens[i]
        obj = stack[-1]
        if t == "}":
            stack.pop()
            i += 1
        elif t == "{":
            # a reference to a named object: { name } (a GUID may follow)
            names = []
            i += 1
            while tokens[i] != "}":
                if tokens[i][0] == "name":
                    names.append(tokens[i][1])
                i += 1
            i += 1
            obj.refs.extend(names[:1])
        elif t[0] == "name" and t[1] == "template":
            while tokens[i] != "{":
                i += 1
            depth = 0
            while True:
                depth += {"{": 1, "}": -1}.get(tokens[i], 0) if isinstance(tokens[i], str) else 0
                i += 1
                if depth == 0:
                    break
        elif t[0] == "name":
            name = ""
            i += 1
            if tokens[i] != "{":
                name = tokens[i][1]
                i += 1
            i += 1
            child = XObject(t[1], name, obj)
            obj.children.append(child)
            every.append(child)
            stack.append(child)
        else:
            obj.values.append(t[1])
            i += 1
    if len(stack) != 1:
        raise ValueError("the file ends inside an object")
    return every


def x_find(obj, kind, every):
    """Children of a kind first, then referenced objects of that kind."""
    found = [c for c in obj.children if c.kind == kind]
    for name in obj.refs:
        found += [o for o in every if o.name == name and o.kind == kind][:1]
    return found


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


IDENTITY = [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]


def x_facts(data):
    every = x_parse(data)
    root = every[0]
    frames = [o for o in every if o.kind == "Frame"]
    # every Material object is a material of the model, used or not
    materials = sum(1 for o in every if o.kind == "Material")

    world = {id(root): IDENTITY}
    for f in frames[1:]:
        m = x_find(f, "FrameTransformMatrix", every)
        local = [m[0].values[4 * r:4 * r + 4] for r in range(4)] if m else IDENTITY
        parent = f.parent if f.parent is not None and f.parent.kind == "Frame" else root
        world[id(f)] = mat_mul(local, world[id(parent)])

    # Frames: one per Frame of the file; a named mesh, or a top-level mesh a
    # Frame lists, gets a frame of its own below that Frame; a top-level mesh
    # no Frame lists gets a top-level frame of its own.
    frame_count = len(frames) - 1
    own = set()
    for f in frames[1:]:
        for mesh in x_find(f, "Mesh", every):
            if mesh.name or mesh.parent is root:
                frame_count += 1
                own.add(id(mesh))
    meshes = []
    for f in frames:
        for mesh in x_find(f, "Mesh", every):
            if f is root and id(mesh) not in own:
                frame_count += 1
            meshes.append((x_mesh(mesh, every, frames, world), world[id(f)]))
    # a mesh without a material list gets a new material "Normal" each time
    # it is built
    for m, w in meshes:
        if m.slots is None:
            materials += 1
            m.slots = 1
        if m.weights is None:
            m.positions = [transform(p, w) for p in m.positions]
        else:
            m.positions = [skin(p, m.weights[i], m.bind) for i, p in enumerate(m.positions)]
    sets = [x_anim_set(s, every) for s in every if s.kind == "AnimationSet"]
    return convert([m for m, _ in meshes], frame_count, materials, sets)


def x_anim_set(aset, every):
    """An AnimationSet: its total time is the largest last-key time of its
    Animations that target a Frame; each such Animation drives its frame with
    one key set per AnimationKey (rotation quaternions, scale and position
    vectors, matrices), which the conversion then reduces (KeySet.settle)."""
    total = 0.0
    targets = []
    for anim in x_find(aset, "Animation", every):
        target = [f for f in x_find(anim, "Frame", every) if f.parent is not None]
        if not target:
            continue
        sets = []
        for key in x_find(anim, "AnimationKey", every):
            v = key.values
            kind, count = int(v[0]), int(v[1])
            k = 2
            times, values = [], []
            for _ in range(count):
                n = int(v[k + 1])
                times.append(f32(v[k]))
                vals = [f32(x) for x in v[k + 2:k + 2 + n]]
                k += 2 + n
                if kind == 0 or kind > 4:
                    values.append((vals[1], vals[2], vals[3], vals[0]))
                elif kind in (1, 2):
                    values.append(tuple(vals[:3]))
                else:
                    values.append(tuple(vals[:16]))
            if times:
                total = max(total, times[-1])
            key_type = 0 if (kind == 0 or kind > 4) else 1 if kind in (1, 2) else 2
            sets.append(KeySet(key_type, times, values))
        targets.append(sets)
    return {"total_time": total, "targets": [KeySet.settle(sets) for sets in targets]}


class KeySet:
    """A key set as the conversion reworks it.

    The conversion first reduces every set that collapses to one key; then
    splits each vector set with a component that never changes into three
    one-float sets (reduced each); reduces again to one key where it can;
    joins x, y and z sets of equal key count and timing back into a vector
    set; and finally reduces every set: an inner key goes when every
    component lies within 1e-6 (vectors) or 1e-5 (others) of the line from
    the last kept key to the next key (at their times; halfway for evenly
    spaced keys), the last key goes only when it equals the one key kept so
    far. A reduction is used when one key is left, or when fewer keys are
    left and the keys were not evenly spaced in time (or the kept keys with
    their times take fewer bytes than the evenly spaced keys without);
    evenly spaced keys that are not reduced keep only their spacing.
    Matrix keys and held keys are not reduced."""

    def __init__(self, key_type, times, values):
        self.key_type = key_type
        self.times = list(times)       # None once evenly spaced
        self.start = self.unit = 0.0
        self.total = times[-1] if times else 0.0
        self.values = [tuple(v) for v in values]

    def size(self):
        return {0: 16, 7: 16, 1: 12, 3: 36, 5: 4}.get(self.key_type)

    def time(self, i):
        return self.times[i] if self.times is not None else f32(self.start + i * self.unit)

    def reduce(self, single_only):
        n = len(self.values)
        s = self.size()
        if s is None or n == 0:
            return
        if self.times is None:
            even = True
        else:
            even = n >= 3 and all(abs(f32(f32(self.times[i + 1] - self.times[i]) - f32(self.times[1] - self.times[0])))
                                  <= 1e-6 for i in range(n - 1))
        eps = 1e-6 if self.key_type == 1 else 1e-5
        kept = [0]
        for i in range(1, n - 1):
            a = self.values[kept[-1]]
            b = self.values[i + 1]
            if self.times is None:
                f = 0.5
            else:
                f = f32(f32(self.times[i] - self.times[kept[-1]]) / f32(self.times[i + 1] - self.times[kept[-1]]))
            if all(-eps <= f32(f32(a[c] + f32(f32(b[c] - a[c]) * f)) - self.values[i][c]) <= eps
                   for c in range(len(a))):
                continue
            kept.append(i)
        if n > 1 and not (len(kept) == 1 and self.values[n - 1] == self.values[kept[0]]):
            kept.append(n - 1)
        g = len(kept)
        used = g == 1 or (g < n and (not even or g * (s + 4) < n * s))
        if single_only and g != 1:
            return
        if used:
            if self.times is not None or g >= 2:
                times = [self.time(i) for i in kept]
                self.values = [self.values[i] for i in kept]
                self.times = times
                if g == 1:
                    self.times, self.unit, self.start = None, self.total, 0.0
            else:
                self.values = [self.values[0]]
        elif self.times is not None and even:
            self.start, self.unit = self.times[0], f32(self.times[1] - self.times[0])
            self.times = None

    def same_timing(self, other):
        if self.times is None and other.times is None:
            return self.unit == other.unit and abs(self.start - other.start) < 1e-7
        return self.times is not None and other.times is not None and self.times == other.times

    @staticmethod
    def settle(sets, split_vectors=True):
        for k in sets:
            k.reduce(True)
        out = []
        for k in sets:
            n = len(k.values)
            if split_vectors and k.key_type == 1 and n >= 2 and any(all(abs(f32(v[c] - k.values[0][c])) <= 1e-6 for v in k.values)
                                                  for c in range(3)):
                parts = []
                for c in range(3):
                    p = KeySet(5, [0.0], [(0.0,)])
                    p.times, p.start, p.unit, p.total = k.times, k.start, k.unit, k.total
                    p.values = [(v[c],) for v in k.values]
                    p.reduce(False)
                    parts.append(p)
                out.append(parts)
            else:
                out.append(k)
        for k in out:
            for p in (k if isinstance(k, list) else [k]):
                p.reduce(True)
        joined = []
        for k in out:
            if isinstance(k, list):
                x, y, z = k
                if len(x.values) == len(y.values) == len(z.values) and x.same_timing(y) and x.same_timing(z):
                    x.key_type = 1
                    x.values = [(a[0], b[0], c[0]) for a, b, c in zip(x.values, y.values, z.values)]
                    joined.append(x)
                else:
                    joined.extend(k)
            else:
                joined.append(k)
        for k in joined:
            k.reduce(False)
        return [len(k.values) for k in joined]


def transform(p, m):
    return tuple(p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c] for c in range(3))


def skin(p, weights, bind):
    """At rest a skinned vertex sits at the weighted sum of its position
    through each bone's offset matrix and the bone frame's world matrix."""
    out = [0.0, 0.0, 0.0]
    for j, w in weights.items():
        if w > 0:
            q = transform(p, bind[j])
            for c in range(3):
                out[c] += w * q[c]
    return tuple(out)


def x_mesh(mesh, every, frames, world):
    v = mesh.values
    count = int(v[0])
    positions = [tuple(v[1 + 3 * i:4 + 3 * i]) for i in range(count)]
    k = 1 + 3 * count
    faces = []
    for _ in range(int(v[k])):
        n = int(v[k + 1])
        faces.append(tuple(int(x) for x in v[k + 2:k + 2 + n]))
        k += 1 + n
    lists = x_find(mesh, "MeshMaterialList", every)
    slots = None  # no material list
    face_slots = [0] * len(faces)
    if lists:
        ml = lists[0].values
        slots = int(ml[0])
        if int(ml[1]) == len(faces):
            face_slots = [int(x) for x in ml[2:2 + len(faces)]]
    m = Mesh(positions, list(zip(faces, face_slots)), slots)
    skins = x_find(mesh, "SkinWeights", every)
    if skins:
        m.weights = [{} for _ in positions]
        m.bind = []
        for j, sw in enumerate(skins):
            node = sw.values[0]
            n = int(sw.values[1])
            idx = [int(x) for x in sw.values[2:2 + n]]
            ws = sw.values[2 + n:2 + 2 * n]
            offset = [sw.values[2 + 2 * n + 4 * r:2 + 2 * n + 4 * r + 4] for r in range(4)]
            bone = [f for f in frames if f.name == node and f.parent is not None]
            m.bind.append(mat_mul(offset, world[id(bone[0])]))
            for p, w in zip(idx, ws):
                if w > 0:
                    m.weights[p][j] = w
    return m


# ---------------------------------------------------------------- entry

READERS = {".x": x_facts, ".pmx": pmx_facts, ".pmd": pmd_facts, ".vmd": vmd_facts, ".mqo": mqo_facts, ".mqoz": mqo_facts}


def facts_or_none(reader, data):
    """The facts of a file, or None where the reader finds it damaged."""
    try:
        return reader(data)
    except (ValueError, IndexError, KeyError, struct.error, zlib.error):
        return None


def main():
    """For every file below the folder given (damaged files aside), the facts
    of its copies cut to k/16 of its length for k = 1 to 16 (the last is the
    whole file), None for a copy that is damaged. With --triangles and a PMD
    file: that file's triangles (pmd_triangles)."""
    if sys.argv[1] == "--triangles":
        with open(sys.argv[2], "rb") as f:
            json.dump(pmd_triangles(f.read()), sys.stdout)
        return
    root = sys.argv[1]
    facts = {}
    for folder in sorted(os.listdir(root)):
        if folder == "malformed" or not os.path.isdir(os.path.join(root, folder)):
            continue
        for name in sorted(os.listdir(os.path.join(root, folder))):
            reader = READERS.get(os.path.splitext(name)[1].lower())
            if reader is None:
                continue
            with open(os.path.join(root, folder, name), "rb") as f:
                data = f.read()
            facts[folder + "/" + name] = [facts_or_none(reader, data[:len(data) * k // 16]) for k in range(1, 17)]
    json.dump(facts, sys.stdout)


if __name__ == "__main__":
    main()
