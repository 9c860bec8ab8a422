#!/usr/bin/env python3
"""Checks the manifests in deploy/ against the JSON schemas kept beside this
file (see SOURCES.md), and that each file under rejected/ fails them, so the
check itself is known to bite. Also checks that the Fleet's `players` list
holds exactly the players one server takes (--halls x --hall-players).

Usage: validate.py MANIFEST... -- REJECTED...
"""
import json
import os
import sys

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = {
    ("agones.dev/v1", "Fleet"): "fleet.json",
    ("autoscaling.agones.dev/v1", "FleetAutoscaler"): "fleetautoscaler.json",
}


def load_schema(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


VALIDATORS = {key: load_schema(name) for key, name in SCHEMAS.items()}


def option(args, name, default):
    return int(args[args.index(name) + 1]) if name in args else default


def problems(doc):
    """Every reason `doc` is not a valid object of ours; empty if it is."""
    if not isinstance(doc, dict):
        return ["not a mapping"]
    key = (doc.get("apiVersion"), doc.get("kind"))
    if key not in VALIDATORS:
        return [f"no schema for {key[0]} {key[1]}"]
    found = [f"{'/'.join(map(str, e.absolute_path)) or '.'}: {e.message}"
             for e in VALIDATORS[key].iter_errors(doc)]
    if key[1] == "Fleet" and not found:
        gs = doc["spec"]["template"]["spec"]
        capacity = gs.get("lists", {}).get("players", {}).get("capacity")
        hall = next((c for c in gs["template"]["spec"]["containers"] if c.get("name") == gs.get("container")), None)
        if hall is None:
            found.append("spec.template.spec.container names no container")
        else:
            args = hall.get("args", [])
            if "--agones" not in args:
                found.append("the hall container is not started with --agones")
            seats = option(args, "--halls", 8) * option(args, "--hall-players", 60)
            if capacity != seats:
                found.append(f"lists.players.capacity is {capacity}, the server takes {seats} players")
    return found


def documents(path):
    with open(path, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def main(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    manifests, rejected = argv[:split], argv[split + 1:]
    failed = False
    for path in manifests:
        for doc in documents(path):
            for p in problems(doc):
                print(f"{path}: {p}", file=sys.stderr)
                failed = True
    for path in rejected:
        if all(not problems(doc) for doc in documents(path)):
            print(f"{path}: accepted, but it is meant to be refused", file=sys.stderr)
            failed = True
    if not failed:
        print(f"validate: {len(manifests)} manifests valid, {len(rejected)} bad ones refused")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
