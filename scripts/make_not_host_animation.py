#!/usr/bin/env python3
# Writes resources/static/img/not_host.json, the host list's empty-state animation (Lottie):
# a server rack with blinking lights, a breathing halo and a bobbing add badge, 3 s at 30 fps.
import json
FR, OP = 30, 90  # a 3-second loop

def static(v): return {"a": 0, "k": v}
def ease(): return {"i": {"x": [0.42], "y": [1]}, "o": {"x": [0.58], "y": [0]}}
def anim(keys):
    ks = []
    for i, (t, v) in enumerate(keys):
        k = {"t": t, "s": v if isinstance(v, list) else [v]}
        if i < len(keys) - 1: k.update(ease())
        ks.append(k)
    return {"a": 1, "k": ks}
def rgb(h, a=1):
    return [int(h[0:2], 16) / 255, int(h[2:4], 16) / 255, int(h[4:6], 16) / 255, a]
def tr(p=(0, 0), s=(100, 100), o=100, r=0):
    return {"ty": "tr", "p": p if isinstance(p, dict) else static(list(p)), "a": static([0, 0]),
            "s": s if isinstance(s, dict) else static(list(s)),
            "r": static(r), "o": o if isinstance(o, dict) else static(o), "sk": static(0), "sa": static(0)}
def rect(w, h, r, p=(0, 0)): return {"ty": "rc", "d": 1, "s": static([w, h]), "p": static(list(p)), "r": static(r)}
def ellipse(d, p=(0, 0)): return {"ty": "el", "d": 1, "s": static([d, d]), "p": static(list(p))}
def fill(c, o=100): return {"ty": "fl", "c": static(c), "o": o if isinstance(o, dict) else static(o), "r": 1}
def stroke(c, w, o=100): return {"ty": "st", "c": static(c), "o": static(o), "w": static(w), "lc": 2, "lj": 2}
def path(points, closed=False):
    n = len(points)
    return {"ty": "sh", "d": 1, "ks": static({"i": [[0, 0]] * n, "o": [[0, 0]] * n, "v": points, "c": closed})}
def group(items, transform=None, nm="g"):
    return {"ty": "gr", "nm": nm, "it": items + [transform or tr()]}
def layer(ind, nm, shapes, p=(150, 150), s=None, o=None):
    return {"ddd": 0, "ind": ind, "ty": 4, "nm": nm, "sr": 1,
            "ks": {"o": o or static(100), "r": static(0), "p": p if isinstance(p, dict) else static([p[0], p[1], 0]),
                   "a": static([0, 0, 0]), "s": s or static([100, 100, 100])},
            "ao": 0, "shapes": shapes, "ip": 0, "op": OP, "st": 0, "bm": 0}

SLATE = rgb("7C8BA8")
BODY = rgb("7C8BA8", 1)
LED_ON = rgb("0DBC79")
BLUE = rgb("3B8EEA")

layers = []
# The plus badge: "add a host", bobbing gently at the lower right of the rack.
plus = group([
    group([path([[-10, 0], [10, 0]]), path([[0, -10], [0, 10]]), stroke(rgb("FFFFFF"), 4)], nm="cross"),
    group([ellipse(46), fill(BLUE)], nm="disc"),
], nm="plus")
layers.append(layer(1, "plus", [plus],
                    p=anim([(0, [230, 216, 0]), (45, [230, 208, 0]), (90, [230, 216, 0])]),
                    s=anim([(0, [100, 100, 100]), (45, [106, 106, 100]), (90, [100, 100, 100])])))
# Three rack units, each with a blinking light (staggered) and two vent lines.
for i, y in enumerate((-48, 0, 48)):
    start = i * 20
    blink = anim([(start, 100), (start + 10, 25), (start + 20, 100), (OP, 100)]) if start + 20 < OP else static(100)
    unit = [
        group([path([[-54, y], [-14, y]]), stroke(SLATE, 4, 80)], nm=f"vent{i}"),
        group([ellipse(10, (44, y)), fill(LED_ON, blink)], nm=f"led{i}"),
        group([ellipse(10, (58, y)), fill(SLATE, 45)], nm=f"led{i}b"),
        group([rect(150, 38, 9, (0, y)), stroke(SLATE, 4), fill(SLATE, 14)], nm=f"unit{i}"),
    ]
    layers.append(layer(2 + i, f"unit{i}", unit))
# The stand under the rack.
layers.append(layer(5, "stand", [group([path([[0, 67], [0, 86]]), path([[-40, 88], [40, 88]]), stroke(SLATE, 4)])]))
# A soft halo that breathes behind everything.
layers.append(layer(6, "halo", [group([ellipse(236), fill(SLATE, 9)])],
                    s=anim([(0, [94, 94, 100]), (45, [100, 100, 100]), (90, [94, 94, 100])])))

doc = {"v": "5.7.4", "fr": FR, "ip": 0, "op": OP, "w": 300, "h": 300, "nm": "not_host", "ddd": 0,
       "assets": [], "layers": layers}
import os
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "static", "img", "not_host.json")
json.dump(doc, open(out, "w"), separators=(",", ":"))
