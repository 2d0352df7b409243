#!/usr/bin/python3
"""Validates plan files against the plan's JSON Schema: validate_plan.py SCHEMA PLAN...

Prints each violation and exits with status 1 when a plan breaks the schema."""
import json
import sys

import jsonschema


def main() -> int:
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for path in sys.argv[2:]:
        plan = json.load(open(path, encoding="utf-8"))
        for error in validator.iter_errors(plan):
            bad += 1
            print(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
