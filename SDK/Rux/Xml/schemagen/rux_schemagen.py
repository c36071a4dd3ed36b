#!/usr/bin/env python3
"""Entry point of the schema generator; the package ruxschemagen beside this file documents the
schema subset and every gen: annotation (ruxschemagen/__init__.py)."""

import os
import sys

# The generator runs from the source tree at build time: no byte code is left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ruxschemagen  # noqa: E402

if __name__ == '__main__':
    sys.exit(ruxschemagen.main(sys.argv[1:]))
