#!/usr/bin/env python3
"""A PluginHost2 filter with a saved graph in an end-to-end run's scene collection.

  graph-filter-state.py add COLLECTION STATE_FILE FILTER_NAME
      adds the filter, holding the graph of STATE_FILE, to the "Stagelink Mixer" source;
  graph-filter-state.py check COLLECTION STATE_FILE FILTER_NAME
      exits 0 when the saved collection holds that filter with its graph unchanged.

The graph's built-in nodes carry the module's version: "@MODULE_VERSION@" in
STATE_FILE stands for STAGELINK_MODULE_VERSION.
"""
import json
import os
import sys

KEY = "mirovane_plugin_host2"


def main():
    action, collection_path, state_path, name = sys.argv[1:5]
    state = open(state_path, encoding="utf-8", newline="").read().replace("@MODULE_VERSION@", os.environ["STAGELINK_MODULE_VERSION"])
    collection = json.load(open(collection_path))
    if action == "add":
        for source in collection["sources"]:
            if source["name"] == "Stagelink Mixer":
                source.setdefault("filters", []).append({
                    "id": KEY, "versioned_id": KEY, "name": name, "settings": {KEY: state},
                })
        json.dump(collection, open(collection_path, "w"), indent=4)
        return
    for source in collection["sources"]:
        for f in source.get("filters", []):
            if f["name"] == name:
                saved = f["settings"].get(KEY)
                if saved != state:
                    sys.exit("the PluginHost2 state changed on load and save:\n--- loaded\n%s\n--- saved\n%s" % (state, saved))
                sys.exit(0)
    sys.exit("the PluginHost2 filter is missing from the saved collection")


if __name__ == "__main__":
    main()
