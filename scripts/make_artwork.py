#!/usr/bin/python3
"""Generates the editor artwork in resources/: background.png, knob.png and
vesk_logo.png.

Run from anywhere with Debian's Python (needs python3-numpy and python3-pil):

    /usr/bin/python3 scripts/make_artwork.py [background] [knob] [logo]

With no arguments all three pictures are written. Each picture is drawn at
two to four times its final size and reduced with a Lanczos filter, which
gives the anti-aliasing. The output is deterministic (fixed random seeds), so
regenerating gives byte-identical files as long as numpy and Pillow produce the
same results.
"""

import os
import sys

import numpy as np
from PIL import Image

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")

CYAN = np.array([0x56, 0xD8, 0xF5], np.float32) / 255.0
VIOLET = np.array([0x8A, 0x5C, 0xFF], np.float32) / 255.0


# --------------------------------------------------------------------------
# Small numeric helpers
# --------------------------------------------------------------------------


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def coverage(dist, aa):
    """Anti-aliased coverage of a signed distance (negative inside)."""
    return np.clip(0.5 - dist / aa, 0.0, 1.0)


def stroke(dist, width, aa):
    """Coverage of a line of the given width centred on the zero of dist."""
    return coverage(np.abs(dist) - 0.5 * width, aa)


def blur_1d(a, radius, axis):
    """Box blur along one axis, repeated three times (close to a Gaussian)."""
    if radius < 1:
        return a
    for _ in range(3):
        pad = [(0, 0)] * a.ndim
        pad[axis] = (radius + 1, radius)
        p = np.pad(a, pad, mode="wrap")
        c = np.cumsum(p, axis=axis, dtype=np.float64)
        n = a.shape[axis]
        hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
        lo = np.take(c, np.arange(0, n), axis=axis)
        a = ((hi - lo) / (2 * radius + 1)).astype(np.float32)
    return a


def gaussian_blur(a, sigma):
    r = max(1, int(round(sigma * 0.87)))  # three box passes ~ one Gaussian
    return blur_1d(blur_1d(a, r, 0), r, 1)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = np.clip(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.hypot(px - ax - t * dx, py - ay - t * dy)


def rounded_rect_distance(px, py, x0, y0, x1, y1, radius):
    cx, cy = 0.5 * (x0 + x1), 0.5 * (y0 + y1)
    hx, hy = 0.5 * (x1 - x0) - radius, 0.5 * (y1 - y0) - radius
    qx = np.abs(px - cx) - hx
    qy = np.abs(py - cy) - hy
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    inside = np.minimum(np.maximum(qx, qy), 0.0)
    return outside + inside - radius


def polygon_distance(px, py, pts):
    """Signed distance to a simple polygon (negative inside)."""
    d = np.full(px.shape, np.inf, np.float32)
    sign = np.ones(px.shape, np.float32)
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        d = np.minimum(d, segment_distance(px, py, ax, ay, bx, by))
        crosses = ((ay > py) != (by > py)) & (
            px < (bx - ax) * (py - ay) / ((by - ay) if by != ay else 1e-9) + ax)
        sign = np.where(crosses, -sign, sign)
    return d * sign


def screen(base, colour, amount):
    """Screen-blend colour (RGB) scaled by amount (HxW) onto base (HxWx3)."""
    c = amount[..., None] * colour[None, None, :]
    return 1.0 - (1.0 - base) * (1.0 - c)


def over(base, colour, alpha):
    """Paint a flat colour with coverage alpha (HxW) over base."""
    a = alpha[..., None]
    return base * (1.0 - a) + np.asarray(colour, np.float32)[None, None, :] * a


def to_8bit(a):
    return np.clip(np.round(a * 255.0), 0, 255).astype(np.uint8)


def save_png(img, name):
    path = os.path.join(RESOURCES, name)
    img.save(path, optimize=True)
    print("%-16s %5d x %-5d %8d bytes" % (name, img.width, img.height, os.path.getsize(path)))


# --------------------------------------------------------------------------
# Background
# --------------------------------------------------------------------------
# The editor stretches this picture over a window whose ratio is 1180:715, so
# every shape is laid out in those design units (u, v) and mapped onto the
# 1447 x 1087 pixel grid; circles therefore come out round on screen.

BG_W, BG_H = 1447, 1087
DESIGN_W, DESIGN_H = 1180.0, 715.0


def make_background():
    ss = 2
    w, h = BG_W * ss, BG_H * ss
    rng = np.random.default_rng(20240611)

    xs = (np.arange(w, dtype=np.float32) + 0.5) / ss
    ys = (np.arange(h, dtype=np.float32) + 0.5) / ss
    u = (xs * (DESIGN_W / BG_W))[None, :]
    v = (ys * (DESIGN_H / BG_H))[:, None]
    U = np.broadcast_to(u, (h, w))
    V = np.broadcast_to(v, (h, w))
    aa = 0.55  # edge softness in design units (just over one supersampled pixel)

    # Base tone: near black with a faint blue cast, lit from above.
    top = np.array([0.100, 0.104, 0.118], np.float32)
    bottom = np.array([0.052, 0.054, 0.062], np.float32)
    t = smoothstep(0.0, DESIGN_H, v)[..., None] ** 0.8
    img = np.broadcast_to(top * (1.0 - t) + bottom * t, (h, w, 3)).astype(np.float32).copy()

    # Soft sheen across the header, strongest at the top centre.
    sheen = np.exp(-(((U - 590.0) / 520.0) ** 2) - ((V + 10.0) / 70.0) ** 2)
    img += sheen[..., None] * np.array([0.035, 0.037, 0.042], np.float32)

    # Brushed metal: horizontal streaks at two lengths, each row its own.
    streak_long = blur_1d(rng.standard_normal((h, w)).astype(np.float32), 220, 1)
    streak_long /= streak_long.std() + 1e-9
    streak_short = blur_1d(rng.standard_normal((h, w)).astype(np.float32), 45, 1)
    streak_short /= streak_short.std() + 1e-9
    brush = 0.011 * streak_long + 0.008 * streak_short
    brush = blur_1d(brush, 1, 0)  # a touch of vertical softening
    img += brush[..., None] * (0.6 + 0.4 * (1.0 - t))

    # Vignette towards the corners.
    nx = (U - 590.0) / 590.0
    ny = (V - 357.5) / 357.5
    vign = 1.0 - 0.22 * np.clip(nx * nx * 0.55 + ny * ny * 0.45, 0.0, 1.0) ** 1.6
    img *= vign[..., None]

    # Edge glows: cyan on the left, violet on the right, strongest a little
    # above the middle and fading towards the corners.
    along = np.exp(-(((V - 300.0) / 330.0) ** 2))
    along = 0.35 + 0.65 * along
    left = (0.55 * np.exp(-U / 7.0) + 0.45 * np.exp(-U / 26.0)) * along
    right_u = DESIGN_W - U
    right = (0.55 * np.exp(-right_u / 7.0) + 0.45 * np.exp(-right_u / 26.0)) * along
    img = screen(img, CYAN, 0.42 * left)
    img = screen(img, VIOLET, 0.46 * right)

    # Ornament: a thin dial-like emblem centred on the window. Its upper arcs
    # run behind the logo in the header, its lower arcs through the bottom
    # margin; the panels hide the middle.
    cx, cy = 590.0, 357.5
    dx, dy = U - cx, V - cy
    r = np.hypot(dx, dy)
    ang = np.arctan2(dx, -dy)  # 0 at 12 o'clock, clockwise
    orn = np.zeros((h, w), np.float32)
    for radius, width, alpha in ((296.0, 0.7, 0.55), (306.0, 1.1, 0.8),
                                 (343.0, 0.7, 0.55), (352.0, 0.5, 0.35)):
        orn = np.maximum(orn, alpha * stroke(r - radius, width, aa))
    # Graduation between the two ring pairs: fine ticks every 3 degrees,
    # longer ones every 15 degrees.
    step = np.radians(3.0)
    k = np.round(ang / step)
    tick_d = np.abs(ang - k * step) * r  # arc distance to the nearest tick
    major = (np.mod(k, 5) == 0)
    inner = np.where(major, 311.0, 318.0)
    outer = np.where(major, 338.0, 331.0)
    in_band = coverage(inner - r, aa) * coverage(r - outer, aa)
    tick_w = np.where(major, 0.9, 0.6)
    orn = np.maximum(orn, np.where(major, 0.75, 0.45) * in_band * coverage(tick_d - 0.5 * tick_w, aa))
    # Fade the emblem out sideways so it never competes with the title or
    # the header controls.
    orn *= 0.25 + 0.75 * np.exp(-((dx / 300.0) ** 2))
    orn *= 1.0 - 0.55 * smoothstep(60.0, 140.0, V) * (1.0 - smoothstep(560.0, 640.0, V))
    # Leave a clear space around the logo so the emblem frames it instead
    # of running through it.
    around_logo = np.hypot((U - 590.0) / 40.0, (V - 39.0) / 27.0)
    keep = smoothstep(1.0, 1.4, around_logo)
    orn *= keep
    ornament_colour = np.array([0.62, 0.66, 0.74], np.float32)
    img = over(img, ornament_colour, 0.085 * orn)

    # Accent: the top of the inner ring turns cyan left of the logo and
    # violet right of it.
    seg = stroke(r - 306.0, 1.3, aa) * smoothstep(np.radians(26.0), np.radians(10.0), np.abs(ang)) * keep
    mix = np.clip((ang / np.radians(26.0) + 1.0) * 0.5, 0.0, 1.0)[..., None]
    seg_col = CYAN[None, None, :] * (1.0 - mix) + VIOLET[None, None, :] * mix
    img = img * (1.0 - 0.35 * seg[..., None]) + seg_col * (0.35 * seg[..., None])

    # A faint backlight behind the logo.
    halo = np.exp(-(((U - 590.0) / 95.0) ** 2) - ((V - 39.0) / 34.0) ** 2)
    img = screen(img, 0.5 * (CYAN + VIOLET), 0.07 * halo)

    # Frame: a light hairline inset from the edge with a dark groove inside
    # it, tinted by the edge glows where it passes them.
    inset, rad = 6.5, 11.0
    d = rounded_rect_distance(U, V, inset, inset, DESIGN_W - inset, DESIGN_H - inset, rad)
    dark = stroke(d + 1.4, 1.3, aa)
    img = over(img, (0.0, 0.0, 0.0), 0.55 * dark)
    light = stroke(d, 0.9, aa)
    tint_l = np.exp(-U / 90.0)[..., None]
    tint_r = np.exp(-(DESIGN_W - U) / 90.0)[..., None]
    grey = np.array([0.36, 0.37, 0.41], np.float32)
    frame_col = grey * (1.0 - tint_l - tint_r) + CYAN * tint_l * 0.85 + VIOLET * tint_r * 0.85
    frame_alpha = 0.55 * (0.7 + 0.3 * smoothstep(DESIGN_H, 0.0, V))
    img = img * (1.0 - (frame_alpha * light)[..., None]) + frame_col * (frame_alpha * light)[..., None]
    # Outer bevel: a dark lip between the frame and the window edge.
    outer_lip = stroke(d - 1.5, 1.6, aa)
    img = over(img, (0.0, 0.0, 0.0), 0.35 * outer_lip)

    img = np.clip(img, 0.0, 1.0)
    out = Image.fromarray(to_8bit(img), "RGB").resize((BG_W, BG_H), Image.LANCZOS)
    save_png(out, "background.png")


# --------------------------------------------------------------------------
# Knob
# --------------------------------------------------------------------------

KNOB_SIZE = 630


def make_knob():
    ss = 2
    n = KNOB_SIZE * ss
    rng = np.random.default_rng(7051)
    c = (np.arange(n, dtype=np.float32) + 0.5) / n * 2.0 - 1.0  # -1..1
    X, Y = np.meshgrid(c, c)
    r = np.hypot(X, Y)
    theta = np.arctan2(X, -Y)  # 0 at 12 o'clock, clockwise
    px = 2.0 / n  # one supersampled pixel in normalised units
    aa = 1.2 * px

    edge = 0.995
    alpha = coverage(r - edge, aa)

    # Outer skirt, lit from above.
    light = 0.5 + 0.5 * np.cos(theta)
    skirt = 0.070 + 0.050 * light
    img = np.repeat(skirt[..., None], 3, axis=2) * np.array([0.96, 0.98, 1.06], np.float32)

    # Top face: spun (concentric) brushing plus a conical highlight.
    face_r = 0.86
    bins = 4096
    rings = rng.standard_normal(bins).astype(np.float32)
    rings = blur_1d(rings[None, :], 1, 1)[0]
    rings /= rings.std()
    ring_noise = rings[np.clip((r / edge * (bins - 1)).astype(np.int32), 0, bins - 1)]
    cone = np.cos(2.0 * (theta + np.radians(35.0)))
    cone = 0.5 * np.maximum(cone, 0.0) ** 2 + 0.5 * (0.5 + 0.5 * cone)
    face = 0.112 + 0.075 * cone + 0.012 * ring_noise
    face -= 0.030 * smoothstep(0.2, face_r, r)  # darker toward the rim
    face_rgb = face[..., None] * np.array([0.95, 0.98, 1.07], np.float32)
    inside_face = coverage(r - face_r, aa)
    img = img * (1.0 - inside_face[..., None]) + face_rgb * inside_face[..., None]

    # Bevel at the step between face and skirt: a highlight on the upper
    # lip and a shadow on the lower one.
    lip = stroke(r - face_r, 0.016, aa)
    img = over(img, (0.55, 0.57, 0.62), lip * 0.55 * light)
    img = over(img, (0.0, 0.0, 0.0), lip * 0.55 * (1.0 - light))
    # Soft shadow cast by the face onto the skirt.
    shadow = smoothstep(face_r + 0.06, face_r, r) * (r > face_r)
    img *= (1.0 - 0.35 * shadow)[..., None]
    # Thin bright outer edge, so the knob reads against dark panels.
    rim = stroke(r - (edge - 0.012), 0.014, aa)
    img = over(img, (0.40, 0.42, 0.47), rim * (0.35 + 0.45 * light))

    # Pointer at 12 o'clock with a soft cyan glow.
    p0, p1 = -0.30, -0.80
    pw = 0.110
    d = segment_distance(X, Y, 0.0, p0, 0.0, p1)
    core = coverage(d - 0.5 * pw, aa)
    glow = gaussian_blur(core, 0.07 * n / 2.0)
    glow = np.clip(glow * 1.3, 0.0, 1.0)
    img = screen(img, CYAN, 0.9 * glow)
    hot = np.clip(1.0 - d / (0.5 * pw), 0.0, 1.0)
    pointer_col = CYAN[None, None, :] * (1.0 - 0.55 * hot[..., None]) + 0.55 * hot[..., None]
    img = img * (1.0 - core[..., None]) + pointer_col * core[..., None]

    rgba = np.concatenate([np.clip(img, 0.0, 1.0), alpha[..., None]], axis=2)
    # Premultiply while downscaling so the transparent edge has no dark fringe.
    rgba[..., :3] *= rgba[..., 3:4]
    big = Image.fromarray(to_8bit(rgba), "RGBA")
    small = np.asarray(big.resize((KNOB_SIZE, KNOB_SIZE), Image.LANCZOS)).astype(np.float32) / 255.0
    a = small[..., 3:4]
    small[..., :3] = np.where(a > 0.0, small[..., :3] / np.maximum(a, 1e-6), 0.0)
    save_png(Image.fromarray(to_8bit(np.clip(small, 0.0, 1.0)), "RGBA"), "knob.png")


# --------------------------------------------------------------------------
# Logo
# --------------------------------------------------------------------------

LOGO_W, LOGO_H = 342, 220


def make_logo():
    ss = 4
    w, h = LOGO_W * ss, LOGO_H * ss
    xs = (np.arange(w, dtype=np.float32) + 0.5) / ss
    ys = (np.arange(h, dtype=np.float32) + 0.5) / ss
    X, Y = np.meshgrid(xs, ys)
    aa = 1.0

    # Two nested chevrons: a bold "V" with a solid arrowhead inside it. The
    # gap between them is wide enough to survive the editor's silhouette
    # mask (alpha >= 40, grown by one pixel) at 41 x 26 pixels.
    outer = [(8, 12), (84, 12), (171, 176), (258, 12), (334, 12), (171, 210)]
    inner = [(120, 12), (222, 12), (171, 108)]
    d = np.minimum(polygon_distance(X, Y, outer), polygon_distance(X, Y, inner))
    a = coverage(d, aa)
    mask = Image.fromarray(to_8bit(a), "L").resize((LOGO_W, LOGO_H), Image.LANCZOS)
    # Snap the faint resampling ripples to fully clear or fully solid; they
    # only cost bytes.
    m = np.asarray(mask).copy()
    m[m < 6] = 0
    m[m > 249] = 255
    mask = Image.fromarray(m, "L")
    white = Image.new("L", (LOGO_W, LOGO_H), 255)
    logo = Image.merge("RGBA", (white, white, white, mask))
    save_png(logo, "vesk_logo.png")


def main():
    os.makedirs(RESOURCES, exist_ok=True)
    which = set(sys.argv[1:]) or {"background", "knob", "logo"}
    if "logo" in which:
        make_logo()
    if "knob" in which:
        make_knob()
    if "background" in which:
        make_background()


if __name__ == "__main__":
    main()
