"""The settings a person made before a program starts, written into a fresh per-user folder
(KELVARA_HOME) where the programs read them."""

import os

# The suite's key of the settings library; the filing settings live under its "Desk" key.
SUITE_KEY = "Software\\Ostrel\\Kelvara Pro\\V5.5L10"
FILING_KEY = SUITE_KEY + "\\Desk"


def write_user_dwords(user, key, values):
    """The user's registry as a person's earlier settings left it: one key with double words, in the
    hive file the programs read (platform/registry)."""
    folder = os.path.join(user, "config", "registry")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    lines = ["KVREG 1 %016x" % int.from_bytes(os.urandom(8), "little"),
             'key "%s"' % key.replace("\\", "\\\\")]
    for name, value in values.items():
        lines.append('value "%s" 4 hex:%s' % (name, value.to_bytes(4, "little").hex()))
    path = os.path.join(folder, "user.reg")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o600)


def file_view_at_start(user):
    """A person who chose the file view as the filing manager's start screen (the first start
    shows the paper view, the desk)."""
    write_user_dwords(user, FILING_KEY, {"ExecWindow": 1})
