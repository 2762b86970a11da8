#!/usr/bin/env python3
"""Keeps the tree's includes running one way: down the layers, or along an edge named below.

Reads every #include "..." of the source tree and fails on an edge that neither runs to a lower
layer, stays inside one folder of a layer, nor is named in ALLOWED; it prints the file, the line
and the include of each. Usage: check_layers.py [ROOT] (the top of the tree; default: its parent).
"""
import os
import re
import sys

# Top-level folders, from the bottom. A file may include anything of a lower layer and anything of
# its own group; groups of one layer reach each other only through ALLOWED.
LAYERS = [
    # (folder, layer, group)
    ("platform", 1, "platform"),
    ("companions", 2, "companions"),   # the family's base libraries that several subsystems use
    ("imaging", 3, "imaging"),         # with the family libraries it is built on in imaging/family/
    ("card", 4, "card"),
    ("filing", 4, "filing"),
    ("viewer", 4, "viewer"),
    ("viewcomp", 4, "viewcomp"),
    ("desk", 4, "desk"),
    ("output", 4, "output"),
    ("ftp", 4, "ftp"),
    ("familyapps", 4, "familyapps"),   # the family's programs that nothing links
    ("launcher", 5, "launcher"),
    ("setup", 5, "setup"),
    # Benchmarks, fuzz targets, developer tools and build-time generators stand outside the product and may reach anything.
    ("bench", 9, None),
    ("fuzz", 9, None),
    ("tools", 9, None),
    ("help", 9, None),                 # the manual's page generator, run by the build
]

# Edges that run sideways or up, with the reason each stays: (from prefix, to prefix, reason).
ALLOWED = [
    ("filing/folderview/", "ftp/shellfolder/",
     "the folder view creates the FTP shell folder's object and acts as its view's browser"),
    ("filing/manager/", "ftp/shellfolder/",
     "the filing manager's folder tree lists the FTP hosts and opens their connection settings"),
    ("filing/manager/", "desk/applink/q7rmmcon.h",
     "the filing manager's application bar hands the selected files to the output functions"),
    ("viewer/", "desk/applink/q7rmmcon.h",
     "the viewer's output and linked-application bar go through the application link"),
    ("viewer/", "filing/dialogs/q7rmsenv.h", "the viewer links the filing settings sheet"),
    ("viewer/tests/", "filing/catalog/",
     "the keyword command's test reads the folder catalog the keyword library files into"),
    ("desk/applink/", "output/qvoutftp/qvoutftp.h",
     "the FTP output plug-in's commands, sent through the output plug-in manager"),
    ("viewcomp/", "output/qvoutftp/qvoutftp.h",
     "the FTP output plug-in's commands, sent through the output plug-in manager"),
    ("viewcomp/", "output/qvoutftp/ftpscramble.h",
     "the viewer component keeps the FTP password in the plug-in's scrambled form"),
    ("card/TwcFTP/", "output/qvoutftp/ftpupload.h",
     "the card program's host registration uploads through the FTP plug-in's uploader"),
    ("imaging/thumbnails/", "output/vprinter/q7kvchg.h",
     "printing a page file goes through the virtual printer's request channel, whose keys and "
     "request lock the back end's public header declares and its library holds"),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def place(path):
    top = path.split("/", 1)[0]
    for folder, layer, group in LAYERS:
        if folder == top:
            return layer, group
    return None, None


def allowed(source, target):
    s_layer, s_group = place(source)
    t_layer, t_group = place(target)
    if s_group is None and s_layer is not None:
        return True
    if t_layer is None:
        return False
    if t_layer < s_layer or t_group == s_group:
        return True
    return any(source.startswith(f) and target.startswith(t) for f, t, _ in ALLOWED)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    tops = [folder for folder, _, _ in LAYERS]
    faults = 0
    checked = 0
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(full):
            continue
        for folder, dirs, files in os.walk(full):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if top not in tops:
                    print(f"{path}: a source file outside the layer map (add its folder to LAYERS)")
                    faults += 1
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        included = m.group(1)
                        # Reached from the top of the tree, else beside the including file;
                        # generated headers (neither) are not the tree's edges.
                        if os.path.isfile(os.path.join(root, included)):
                            target = os.path.normpath(included)
                        else:
                            beside = os.path.join(folder, included)
                            if not os.path.isfile(beside):
                                continue
                            target = os.path.relpath(os.path.normpath(beside), root)
                        target = target.replace(os.sep, "/")
                        checked += 1
                        if not allowed(path, target):
                            print(f'{path}:{number}: #include "{included}" runs from '
                                  f'{path.split("/", 1)[0]}/ to {target} outside the allowed edges')
                            faults += 1
    print(f"{checked} includes checked, {faults} outside the allowed edges")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
