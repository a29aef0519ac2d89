#!/usr/bin/env python3
"""Reads a collection file with Python's xml.etree.ElementTree.iterparse, the
rival of bench_svlread: every element is taken with its attributes (their
values are read, so that each is made), then cleared, so that the tree never
holds more than the open elements. Prints the elements and attributes seen.

    /usr/bin/python3 bench/svl_iterparse.py FILE
"""
import sys
import xml.etree.ElementTree as ET


def main():
    elements = 0
    attributes = 0
    for _, element in ET.iterparse(sys.argv[1], events=("end",)):
        elements += 1
        for value in element.attrib.values():
            attributes += len(value) > 0
        element.clear()
    print(elements, attributes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
