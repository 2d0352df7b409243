#!/usr/bin/python3
"""Reads the Prometheus text exposition format on standard input with the
prometheus_client parser and prints the metric families as JSON:
[{"name", "type", "documentation", "samples": [{"name", "labels", "value"}]}].
A text the parser refuses ends the script with status 1 and its traceback."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

families = [
    {
        "name": family.name,
        "type": family.type,
        "documentation": family.documentation,
        "samples": [{"name": s.name, "labels": s.labels, "value": s.value} for s in family.samples],
    }
    for family in text_string_to_metric_families(sys.stdin.read())
]
json.dump(families, sys.stdout)
