# Counts how often its code has run: a reload keeps the module's namespace.
runs = globals().get("runs", 0) + 1
